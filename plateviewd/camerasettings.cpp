// The [[camera]] tables of the configuration file, each setting checked as
// it is read.
#include "plateviewd/settings.h"
#include "plateviewd/tablereader.h"

#include "platefindlib/engines.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace plateviewd {
namespace {

constexpr std::int64_t mostevery = 1000;      // frames: every 1000th is one each 40 s at 25 frames a second
constexpr double mostfps = 1000;              // frames examined a second, beyond any camera's rate
constexpr double leasttrackend = 0.04;        // seconds: one frame at 25 frames a second
constexpr double mostseconds = 86400;         // one day, for the tracking times and the pause
constexpr std::int64_t mostminframes = 10000;
constexpr double leastreconnect = 0.5;        // seconds: the first pause before a failed stream is opened again
constexpr const char* pointskind = "an array of at least 3 points [x, y], each two numbers";

// A name that is safe as a path segment of the routes and as a topic level:
// letters, digits, '-' and '_'.
bool isname(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// The camera's name, which must be given, be a name, and be its own.
void readname(tablereader& read, const toml::table& table, const std::string& prefix,
              const std::vector<camerasettings>& before, camerasettings& into)
{
    read.text("name", into.name);
    const toml::node* node = read.take("name");
    if (!node)
        return read.fail(table, prefix + "name must be given");
    if (!node->is_string())
        return;
    if (!isname(into.name))
        return read.wrong(*node, "name", "letters, digits, '-' and '_'");
    if (std::any_of(before.begin(), before.end(), [&](const camerasettings& c) { return c.name == into.name; }))
        read.fail(*node, prefix + "name " + into.name + " is another camera's already");
}

// The polygon: at least three points [x, y] of finite numbers.
std::vector<cv::Point2f> readpolygon(tablereader& read)
{
    const toml::node* node = read.take("polygon");
    if (!node)
        return {};
    std::vector<cv::Point2f> polygon;
    const toml::array* points = node->as_array();
    for (std::size_t i = 0; points && i < points->size(); ++i) {
        const toml::array* point = points->get(i)->as_array();
        const bool numbers = point && point->size() == 2 && point->get(0)->is_number() && point->get(1)->is_number();
        const double x = numbers ? point->get(0)->value<double>().value_or(NAN) : NAN;
        const double y = numbers ? point->get(1)->value<double>().value_or(NAN) : NAN;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            read.wrong(*points->get(i), "polygon", pointskind);
            return {};
        }
        polygon.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    if (polygon.size() < 3) {
        read.wrong(*node, "polygon", pointskind);
        return {};
    }
    return polygon;
}

// The region whose plate formats rank the camera's readings: any, eu, us or br.
void readregion(tablereader& read, camerasettings& into)
{
    std::string name = "any";
    read.text("region", name);
    if (const std::optional<platefind::plateregion> region = platefind::findregion(name))
        into.region = *region;
    else
        read.wrong(*read.take("region"), "region", platefind::regionnames(", ", " or "));
}

camerasettings readcamera(const toml::table& table, const std::string& prefix,
                          const std::vector<camerasettings>& before, std::vector<fault>& faults)
{
    camerasettings camera;
    tablereader read(table, prefix, faults);
    readname(read, table, prefix, before, camera);
    read.text("address", camera.address);
    const toml::node* address = read.take("address");
    if (!address)
        read.fail(table, prefix + "address must be given");
    else if (address->is_string() && camera.address.empty())
        read.wrong(*address, "address", "a stream address, a camera device or a video file");
    read.text("engine", camera.engine);
    if (!platefind::findengine(camera.engine))
        read.wrong(*read.take("engine"), "engine", platefind::enginenames(" or "));
    readregion(read, camera);
    read.number("every", camera.every, 1, mostevery);
    read.real("fps", camera.fps, 0, mostfps);
    camera.polygon = readpolygon(read);
    read.real("track_end", camera.trackend, leasttrackend, mostseconds);
    read.number("min_frames", camera.minframes, 1, mostminframes);
    read.real("merge", camera.merge, 0, mostseconds);
    read.real("reconnect", camera.reconnect, leastreconnect, mostseconds);
    read.unknownkeys();
    return camera;
}

}  // namespace

void readcameras(tablereader& top, settings& into, std::vector<fault>& faults)
{
    for (const auto& [table, prefix] : top.tables("camera"))
        into.cameras.push_back(readcamera(*table, prefix, into.cameras, faults));
}

}  // namespace plateviewd
