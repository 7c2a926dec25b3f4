// Progress on a terminal.
#pragma once

#include <cstddef>

namespace platefindtool {

// One self-updating line on standard error: done/total, pictures per second,
// time left. Does nothing when standard error is not a terminal.
class progressline {
public:
    explicit progressline(std::size_t total);
    void show(std::size_t done);
    // Takes the line away, before other output or at the end.
    void clear();

private:
    bool shown_ = false;
    bool enabled_;
    std::size_t total_;
    double start_;
};

}  // namespace platefindtool
