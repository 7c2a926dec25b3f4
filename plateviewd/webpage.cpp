#include "plateviewd/webpage.h"

#include "plateviewd/replies.h"
#include "plateviewd/webfiles.h"
#include "platefindlib/engines.h"
#include "platefindlib/json.h"

#include <algorithm>
#include <stdexcept>

namespace plateviewd {
namespace {

// The page loads only its own files and talks only to this service; the
// pictures it shows are blob: addresses of what it fetched with the key
// (an <img> cannot send the key header) or of the photo chosen.
constexpr const char* pagepolicy = "default-src 'self'; img-src 'self' blob:; connect-src 'self'; "
                                   "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct pagefile {
    const char* path;
    const char* name;  // in plateviewd/web/
    const char* type;
};
constexpr pagefile pagefiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

std::string_view filebytes(const std::vector<webfile>& built, std::string_view name)
{
    const auto found = std::find_if(built.begin(), built.end(), [name](const webfile& f) { return f.name == name; });
    if (found == built.end())
        throw std::logic_error("the page's file " + std::string(name) + " is not built into the program");
    return found->bytes;
}

void servefile(const call& c, std::string_view bytes, const char* type)
{
    c.response.set_header("Content-Security-Policy", pagepolicy);
    c.response.set_header("X-Content-Type-Options", "nosniff");
    // Asked again each time, so that the page of a service just upgraded is the one shown.
    c.response.set_header("Cache-Control", "no-cache");
    c.response.set_content(bytes.data(), bytes.size(), type);
}

void listengines(const call& c)
{
    std::string list;
    for (const platefind::engine& e : platefind::engines())
        list += std::string(list.empty() ? "" : ",") + "{\"name\":" + platefind::jsonstring(e.name) +
                ",\"description\":" + platefind::jsonstring(e.description) + "}";
    c.response.set_content("{\"engines\":[" + list + "]}", "application/json");
}

}  // namespace

std::vector<route> pageroutes()
{
    const std::vector<webfile> built = webfiles();
    std::vector<route> routes;
    for (const pagefile& f : pagefiles)
        routes.push_back({"GET", f.path, ownerror,
                          [bytes = filebytes(built, f.name), type = f.type](const call& c) { servefile(c, bytes, type); },
                          false});
    routes.push_back({"GET", "/api/v1/engines", ownerror, listengines});
    return routes;
}

}  // namespace plateviewd
