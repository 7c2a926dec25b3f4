/*
 * Writes error answers in the shape of the route called, and finds a form value wherever the
 * request carries it.
 */
#include "plateviewd/call.h"

namespace plateviewd {

void fail(const call& c, int status, const std::string& message)
{
    c.response.status = status;
    c.response.set_content(c.error(message), "application/json");
}

std::optional<std::string> formfield(const httplib::Request& request, const char* name, std::string* filename)
{
    // A multipart part wins over a parameter of the same name; `filename` is written only here.
    if (request.has_file(name)) {
        httplib::MultipartFormData part = request.get_file_value(name);
        if (filename)
            *filename = part.filename;
        return std::move(part.content);
    }
    if (request.has_param(name))
        return request.get_param_value(name);
    return std::nullopt;
}

}  // namespace plateviewd
