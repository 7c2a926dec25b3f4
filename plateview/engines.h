// The engines the window offers, one row each. Start-up binds every row's
// library, a run calls the checked ones in the table's order, shutdown
// releases them in that order. An engine is added with a row here and its
// library target in the window's list of engines (CMakeLists.txt).
#pragma once

#include <QRect>

#include <cstddef>
#include <iterator>

namespace plateview {

struct enginerow {
    const char* name;     // in the messages of a run ("the engine platefindv1 cannot be used: ...")
    const char* library;  // bound by this bare name, so that the program's RUNPATH finds it
    // The same engine in platefindlib (its name in platefindlib/engines.h),
    // run once more in the call's process to read the texts of its crops.
    const char* variant;
    // Its check box:
    const char* box;      // object name
    const char* caption;
    QRect geometry;       // pixels in the client area
    bool checked;         // when the window opens
};

inline constexpr enginerow enginetable[] = {
    {"platefindv1", "libplatefindv1.so", "v1", "v1", "Kasuta DLL v1", {24, 288, 97, 17}, true},
    {"platefindv2", "libplatefindv2.so", "v2", "v2", "Kasuta DLL v2", {144, 288, 97, 17}, false},
    {"platefindv3", "libplatefindv3.so", "v3", "v3", "Kasuta DLL v3", {264, 288, 97, 17}, false},
};

inline constexpr std::size_t enginecount = std::size(enginetable);

}  // namespace plateview
