// The engines the window offers, one row each: platefindlib's engines
// (platefind::engines()), in their order, each bound by its library's name.
// Start-up binds every row's library, a run calls the checked ones in the
// table's order, shutdown releases them in that order. An engine is added
// with its row in platefindlib's table and its library target in the
// window's list of engines (CMakeLists.txt).
#pragma once

#include "platefindlib/engines.h"

#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace plateview {

struct enginerow {
    std::string name;     // "platefindv1", in the messages of a run ("the engine platefindv1 cannot be used: ...")
    std::string library;  // "libplatefindv1.so", bound by this bare name, so that the program's RUNPATH finds it
    // The same engine in platefindlib, which reads the texts of its crops.
    const platefind::engine* variant;
    // Its check box:
    std::string box;  // object name: the variant's name, "v1"
    QString caption;  // "Kasuta DLL v1"
    QRect geometry;   // pixels in the client area
    bool checked;     // when the window opens: the first engine's alone
};

const std::vector<enginerow>& enginetable();

}  // namespace plateview
