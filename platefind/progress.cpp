/*
 * Rewrites one terminal line in place, with the rate and the time left taken from the average
 * since construction.
 */
#include "platefind/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace platefindtool {
namespace {

// A steady clock, so that setting the system's time cannot disturb the elapsed time.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

progressline::progressline(std::size_t total)
    : enabled_(::isatty(STDERR_FILENO) == 1), total_(total), start_(now())
{
}

void progressline::show(std::size_t done)
{
    if (!enabled_)
        return;
    const double elapsed = now() - start_;
    std::fprintf(stderr, "\r\033[K%zu/%zu", done, total_);
    // Avoids dividing by zero. With 20 of 100 done after 10 s, the rate is 2.0 and 40 s are left.
    if (done > 0 && elapsed > 0.0) {
        const double rate = static_cast<double>(done) / elapsed;
        std::fprintf(stderr, "  %.1f pictures/s  %.0f s left", rate, static_cast<double>(total_ - done) / rate);
    }
    std::fflush(stderr);
    shown_ = true;
}

void progressline::clear()
{
    if (!shown_)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace platefindtool
