// The clock's seconds ticking testhelpers::tickingspeed times as fast as the
// real ones from testhelpers::frozensecond on, for a test program instead of
// the frozen clock (see plateview_tickingclock): what a run does when
// variant 1's candidates are seeded in different seconds. Exported as the
// frozen clock is, so that the engines the program loads, and a child it
// forks, take it.
#include "tests/common/testhelpers.h"

#include <chrono>
#include <ctime>

extern "C" __attribute__((visibility("default"))) std::time_t time(std::time_t* stored) noexcept
{
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::time_t now = testhelpers::frozensecond + elapsed.count() * testhelpers::tickingspeed / 1000;
    if (stored)
        *stored = now;
    return now;
}
