// What a route's handler is given, and the helpers every handler shares:
// the service's routes are written in several files, one per part.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plateviewd {

// A route's shape of an error body ("{\"error\": ...}" and the vendors' own).
using errorbody = std::string (*)(const std::string&);

struct call {
    const httplib::Request& request;  // with the path's {name} parts in request.matches[1], [2], ...
    httplib::Response& response;
    errorbody error;
};

struct route {
    const char* method;  // "GET" or "POST"
    // The path, with each {name} standing for one path segment of letters,
    // digits, '-', '_' and '.', as "/api/v1/events/{id}/crop.jpg"; also the
    // route's name in the counts.
    std::string path;
    errorbody error;
    std::function<void(const call&)> handle;
    bool keyed = true;  // false for a route open without a key when keys are configured
};

// The answer `status` with `message` in the route's error shape.
void fail(const call& c, int status, const std::string& message);

// A form field's value, as a multipart part or an URL-encoded field (or a
// query parameter); its file name in `filename` when it is a file.
std::optional<std::string> formfield(const httplib::Request& request, const char* name,
                                     std::string* filename = nullptr);

}  // namespace plateviewd
