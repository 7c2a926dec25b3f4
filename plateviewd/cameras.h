// The cameras the service watches: each one's stream run by the video
// library on a thread of its own, opened again after a growing pause when it
// fails, until the service stops; each plate event whose box's centre lies
// in the camera's polygon handed to the sink; each camera's state and counts
// kept for the routes and the metrics.
#pragma once

#include "plateviewd/call.h"
#include "plateviewd/settings.h"
#include "platefindlib/engines.h"
#include "platefindlib/tracker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plateviewd {

// Where the cameras' events go (the events store): called on each camera's
// thread, for different cameras at the same time.
using eventsink =
    std::function<void(const std::string& camera, const platefind::engine&, const platefind::plateevent&)>;

// One camera as it is now.
struct camerastatus {
    std::string name;
    std::string address;  // as configured, credentials and all: hide them before showing it
    std::string engine;
    std::string state = "starting";  // "starting", "running", "reconnecting" or "stopped"
    double fps = 0;                  // frames examined a second, over the last 10 s
    std::size_t frames = 0;          // decoded, skipped ones included, over every opening
    std::size_t examined = 0;
    std::size_t skipped = 0;         // frames of a live stream the work had no time for
    std::size_t events = 0;          // handed to the sink
    std::string error;               // why the latest run ended, empty when none did with an error
    std::optional<std::chrono::system_clock::time_point> errortime;
};

class cameras {
public:
    // Starts watching each camera at once. Throws std::invalid_argument for
    // a camera whose engine is unknown.
    cameras(const std::vector<camerasettings>& chosen, eventsink sink);
    // Stops, and waits for every camera's thread to end.
    ~cameras();
    cameras(const cameras&) = delete;
    cameras& operator=(const cameras&) = delete;

    // Tells every camera to stop, also one waiting for its stream; returns at once.
    void stop();
    // Each camera's state, in the settings' order.
    std::vector<camerastatus> statuses() const;
    // The camera's latest frame as JPEG; nothing for no such camera or no frame yet.
    std::optional<std::string> frame(const std::string& name) const;

    struct camera;

private:
    void watch(camera& c);
    // Waits `seconds`, or less when stopped; false when stopped.
    bool pause(double seconds);

    eventsink give;
    std::atomic<bool> stopping{false};
    std::mutex pausing;
    std::condition_variable woken;
    std::vector<std::unique_ptr<camera>> watched;
};

// The address with its user and password, if any, replaced by "***".
std::string withoutcredentials(const std::string& address);

// GET /api/v1/cameras and GET /api/v1/cameras/{name}/frame.jpg (cameraroutes.cpp).
std::vector<route> cameraroutes(const cameras& watched);
// The cameras' lines of the metrics page: frames, skipped frames, events and state.
std::string camerametrics(const cameras& watched);

}  // namespace plateviewd
