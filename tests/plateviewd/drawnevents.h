// Plate events as a camera hands them to the service, drawn for the tests
// of the events' store and routes.
#pragma once

#include "tests/common/testhelpers.h"
#include "platefindlib/engines.h"
#include "platefindlib/tracker.h"

#include <chrono>
#include <string>

namespace testhelpers {

// The wall-clock time `days` before now: the store's retention counts from
// the real clock, whatever the day the tests run.
inline std::chrono::system_clock::time_point daysago(double days)
{
    return std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                  std::chrono::duration<double>(days * 24 * 60 * 60));
}

// An event read as `text` (none when empty), seen from `when` for 2 s, its
// best crop a noise picture of `cropsize` (none when empty).
inline platefind::plateevent drawnevent(const std::string& text, std::chrono::system_clock::time_point when,
                                        cv::Size cropsize = {120, 30}, unsigned seed = 1)
{
    platefind::plateevent e;
    e.number = seed;
    e.read = !text.empty();
    e.reading = {text, 0.875f, {{text, 0.875f}, {text + "X", 0.125f}}};
    e.first = {10, 0.4, when};
    e.last = {60, 2.4, when + std::chrono::seconds(2)};
    e.best = {35, 1.4, when + std::chrono::seconds(1)};
    e.bestbox = {100, 200, cropsize.width, cropsize.height};
    if (!cropsize.empty())
        e.bestcrop = noisepicture(cropsize, seed);
    e.frames = 42;
    return e;
}

inline const platefind::engine& v3() { return *platefind::findengine("v3"); }

}  // namespace testhelpers
