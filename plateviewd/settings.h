// plateviewd's settings: its configuration file (TOML) and its command line,
// which overrides the file.
#pragma once

#include "platefindlib/readplates.h"

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plateviewd {

// The file an installed service reads when no --config is given, if it exists.
constexpr const char* installedconfig = "/etc/plateview/plateviewd.toml";


struct limits {
    std::size_t uploadbytes = 20'000'000;      // the most bytes of a request's body (20 MB)
    std::size_t pixels = std::size_t{1} << 28;  // of a picture, at most the engines' 2^28
    int requestseconds = 30;                    // the longest wait for each read or write of a request
    unsigned workers = 0;                       // pictures read at once; 0: one per processor
    unsigned queue = 16;                        // requests waiting for a worker; more are refused (503)
};

// A camera the service watches: its stream run by the video library, each
// plate passing through the polygon an event.
struct camerasettings {
    std::string name;     // letters, digits, '-' and '_': a path segment of the routes
    std::string address;  // a stream address, a camera device or a video file, as platefind takes it
    std::string engine = "v3";
    platefind::plateregion region = platefind::plateregion::any;  // whose plate formats rank the readings
    std::size_t every = 1;  // examine every Nth frame only
    double fps = 0;         // examine at most this many frames a second; 0: every frame
    // Picture pixels; a plate counts when its box's centre is inside. None: all count.
    std::vector<cv::Point2f> polygon;
    double trackend = 1.0;     // seconds a plate is unseen before its event ends
    std::size_t minframes = 3; // a plate seen in fewer frames is noise
    double merge = 10.0;       // seconds: the same text again at its place this soon is the same event
    double reconnect = 30.0;   // seconds: the longest pause before a failed stream is opened again
};

// A known plate: its text, with * standing for any run of characters and ?
// for one (case and O/0 as one), and the name an event of it is given.
struct knownplate {
    std::string plate;
    std::string name;
};

struct eventsettings {
    // events.db and crops/; empty: statefolder()'s default (eventsettings.h)
    std::string folder;
    unsigned retentiondays = 30;                    // 0 keeps them all
    std::uint64_t retentionbytes = 2'000'000'000;   // the database and the crops; 0: no bound
    std::vector<knownplate> known;                  // the first that matches names an event
};

// MQTT's broker, when the file has an [mqtt] table.
struct mqttsettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string prefix = "plateview";  // topics PREFIX/CAMERA/plate and PREFIX/status
    std::string username;
    std::string password;  // the first line of password_file, never the file's own setting
    std::string clientid = "plateviewd";
    bool crop = false;  // the crop as base64 in the payload's "crop_jpeg"
};

// A [[webhook]]: each event POSTed to its address.
struct webhooksettings {
    std::string name;  // letters, digits, '-' and '_'; its cursor's name
    std::string url;
    bool crop = false;  // multipart: "event" (the JSON) and "crop" (the JPEG)
    // The "Name: value" lines of headers_file, sent with each POST.
    std::vector<std::pair<std::string, std::string>> headers;
};

struct outputsettings {
    std::optional<mqttsettings> mqtt;
    std::vector<webhooksettings> webhooks;
};

struct settings {
    std::string listen = "127.0.0.1";
    int port = 32168;  // the port clients of CodeProject.AI's server call
    // When any is given, every route but /healthz needs one of them.
    std::vector<std::string> keys;
    // The hosts whose pictures Plate Recognizer's upload_url may name; none
    // by default, as fetching what a client names is a request-forgery risk.
    std::vector<std::string> uploadhosts;
    limits limit;
    std::vector<camerasettings> cameras;
    eventsettings events;
    outputsettings outputs;
};

// A fault of a configuration file: its line (0 when it has none, as for a
// file that cannot be read) and what is wrong there.
struct fault {
    int line;
    std::string what;
};

// The settings of the file over the defaults, and each fault found in it;
// a keys_file's keys added to those of keys.
settings readconfig(const std::string& path, std::vector<fault>& faults);

class tablereader;
// The [[camera]] tables (camerasettings.cpp).
void readcameras(tablereader& top, settings& into, std::vector<fault>& faults);

// The command line: --config FILE, --listen ADDRESS, --port N,
// --check-config FILE, --help, --version.
enum class request { serve, check, help, version };
struct commandline {
    request what = request::serve;
    std::optional<std::string> config;  // --config, or the file --check-config checks
    std::optional<std::string> listen;
    std::optional<int> port;
};
// Throws std::invalid_argument with a one-line message for bad usage.
commandline parsecommandline(int argc, char** argv);
std::string helptext();

}  // namespace plateviewd
