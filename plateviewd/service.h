// The HTTP service: its routes, its limits and its counts.
//
// HTTP is cpp-httplib's (Debian's libcpp-httplib-dev): packaged and well
// kept, a server whose routes read as a table, whose limits (body size,
// timeouts) are set in one place at start, and which serves each connection
// from a pool of threads that the service sizes.
#pragma once

#include "plateviewd/settings.h"
#include "platefindlib/engines.h"
#include "platefindlib/tracker.h"

#include <cstdint>

#include <memory>
#include <string>

namespace plateviewd {

class service {
public:
    // Throws std::runtime_error when the events' state folder cannot be
    // made or opened, naming it and the reason.
    explicit service(const settings& chosen);
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Binds the address and port; false with the reason when it cannot.
    bool bind(std::string& problem);
    // Serves until stop() is called, from any thread.
    void run();
    void stop();
    // Stores a camera's event and tells the live streams and the outputs;
    // its id. Throws std::runtime_error when the database cannot take it.
    std::int64_t addevent(const std::string& camera, const platefind::engine& which,
                          const platefind::plateevent& e);

    // Its server, settings, gate and counts (service.cpp).
    struct state;

private:
    std::unique_ptr<state> own;
};

}  // namespace plateviewd
