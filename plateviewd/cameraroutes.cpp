// The cameras as the routes and the metrics page show them.
#include "plateviewd/cameras.h"
#include "plateviewd/metrics.h"
#include "plateviewd/replies.h"

#include "platefindlib/json.h"

#include <array>

namespace plateviewd {
namespace {

// The spellings must equal those cameras.cpp puts in a status: a state missing from this list
// would leave its camera with 0 on all of its state lines.
constexpr std::array<const char*, 4> states{"starting", "running", "reconnecting", "stopped"};
constexpr int timedecimals = 3;  // of an error's time

std::string jsoncamera(const camerastatus& c)
{
    // The value is pasted in as it is, so it must already be JSON: text goes through jsonstring
    // first, while numbers and null go in bare.
    const auto field = [](const char* name, const std::string& value) {
        return platefind::jsonstring(name) + ":" + value;
    };
    const auto count = [](std::size_t value) { return std::to_string(value); };
    return "{" + field("name", platefind::jsonstring(c.name)) + "," +
           field("address", platefind::jsonstring(withoutcredentials(c.address))) + "," +
           field("engine", platefind::jsonstring(c.engine)) + "," + field("state", platefind::jsonstring(c.state)) +
           "," + field("fps", platefind::jsonnumber(c.fps)) + "," + field("frames", count(c.frames)) + "," +
           field("examined", count(c.examined)) + "," + field("skipped", count(c.skipped)) + "," +
           field("events", count(c.events)) + "," +
           field("error", c.error.empty() ? "null" : platefind::jsonstring(c.error)) + "," +
           field("error_time",
                 c.errortime ? platefind::jsonstring(platefind::isotime(*c.errortime, timedecimals)) : "null") +
           "}";
}

void listcameras(const call& c, const cameras& watched)
{
    std::string list;
    for (const camerastatus& status : watched.statuses())
        list += (list.empty() ? "" : ",") + jsoncamera(status);
    c.response.set_content("{\"cameras\":[" + list + "]}", "application/json");
}

void latestframe(const call& c, const cameras& watched)
{
    const std::string name = c.request.matches[1];
    const std::optional<std::string> picture = watched.frame(name);
    // An unknown name and a camera without a picture so far both come back empty, hence one
    // message for the two.
    if (!picture)
        return fail(c, 404, "no frame of a camera named " + name + " (yet)");
    c.response.set_content(*picture, "image/jpeg");
}

}  // namespace

std::string withoutcredentials(const std::string& address)
{
    // Up to the last '@', as a password may hold '/' or '@' unescaped.
    const std::size_t scheme = address.find("://");
    const std::size_t at = address.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme)
        return address;
    return address.substr(0, scheme + 3) + "***" + address.substr(at);
}

// The handlers hold a reference to `watched`, not a copy, so the cameras must outlive the routes
// returned here.
std::vector<route> cameraroutes(const cameras& watched)
{
    return {
        {"GET", "/api/v1/cameras", ownerror, [&watched](const call& c) { listcameras(c, watched); }},
        {"GET", "/api/v1/cameras/{name}/frame.jpg", ownerror, [&watched](const call& c) { latestframe(c, watched); }},
    };
}

std::string camerametrics(const cameras& watched)
{
    // Taken once for the whole page, so that the counters and the states below come from the same
    // reading of each camera.
    const std::vector<camerastatus> all = watched.statuses();
    // (name, help, the count of a camera)
    const std::array<std::tuple<const char*, const char*, std::size_t camerastatus::*>, 3> counters{{
        {"plateviewd_frames_total", "Frames decoded from each camera, skipped ones included.", &camerastatus::frames},
        {"plateviewd_skipped_frames_total", "Frames of each camera's stream the work had no time for.",
         &camerastatus::skipped},
        {"plateviewd_events_total", "Plate events of each camera.", &camerastatus::events},
    }};
    std::string text;
    // The outer loop goes over the metrics, not the cameras, because the text format wants the
    // lines of one metric together under its header.
    for (const auto& [name, help, count] : counters) {
        text += metricheader(name, help, "counter");
        for (const camerastatus& c : all)
            text += metricline(name, {{"camera", c.name}}, static_cast<double>(c.*count));
    }
    text += metricheader("plateviewd_camera_state", "Each camera's state: 1 for the one it is in.", "gauge");
    // One line for each state, the comparison giving 1 or 0: a running camera shows 0, 1, 0, 0 in
    // the order of `states`.
    for (const camerastatus& c : all)
        for (const char* state : states)
            text += metricline("plateviewd_camera_state", {{"camera", c.name}, {"state", state}}, c.state == state);
    return text;
}

}  // namespace plateviewd
