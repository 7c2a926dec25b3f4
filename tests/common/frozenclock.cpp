// The clock's seconds, frozen for the whole test program at
// testhelpers::frozensecond. Variant 1 seeds its random numbers from them, so
// its runs in the tests draw alike every time, whatever the second they run
// in; a live clock would now and then give a seed whose fills all start on
// the plate's characters, and lose the plate. Only std::time is frozen: the
// clocks that time-outs and waits read go on.
//
// The program exports this definition (see plateview_frozenclock), so the
// engines it loads with dlopen bind their `time` to it, as they would to
// libfaketime's under LD_PRELOAD; a child it forks keeps it.
#include "tests/common/testhelpers.h"

#include <ctime>

extern "C" __attribute__((visibility("default"))) std::time_t time(std::time_t* stored) noexcept
{
    if (stored)
        *stored = testhelpers::frozensecond;
    return testhelpers::frozensecond;
}
