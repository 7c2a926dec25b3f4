// The HTTP service: its routes, its limits and its counts.
//
// HTTP is cpp-httplib's (Debian's libcpp-httplib-dev): packaged and well
// kept, a server whose routes read as a table, whose limits (body size,
// timeouts) are set in one place at start, and which serves each connection
// from a pool of threads that the service sizes.
#pragma once

#include "plateviewd/settings.h"

#include <memory>
#include <string>

namespace plateviewd {

class service {
public:
    explicit service(const settings& chosen);
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Binds the address and port; false with the reason when it cannot.
    bool bind(std::string& problem);
    // Serves until stop() is called, from any thread.
    void run();
    void stop();

    // Its server, settings, gate and counts (service.cpp).
    struct state;

private:
    std::unique_ptr<state> own;
};

}  // namespace plateviewd
