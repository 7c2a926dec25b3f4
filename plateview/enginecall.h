// One engine call of a run, in a program of its own (plateviewcall, see
// callchannel.h), and the texts of the crops it wrote.
#pragma once

#include "common/enginebinding.h"
#include "plateview/engines.h"
#include "platefindlib/enginerun.h"

#include <QString>

#include <stdexcept>
#include <string>

class QEventLoop;

namespace plateview {

struct enginecall {
    int result = 0;  // getlicplate's: 1, or -1 when the picture could not be read or its run failed
    // The row's variant in platefindlib on the crops the call wrote: each
    // plate is a crop file, by number, with its text; a crop that the
    // library could not read or cut alike (see plateviewcall.cpp) has none.
    // Failed without plates when the reading's bytes did not arrive.
    platefind::enginerun reading;
};

// What callengine throws when the run was ended from outside (the window
// closed, the program told to end) before the call came back; the call's
// process has been ended then.
struct endedrun : std::runtime_error {
    endedrun() : std::runtime_error("the run was ended") {}
};

// Fails with a text naming the row's engine and the loader's reason when it
// is not bound; otherwise calls it on the picture (its path in the locale's
// encoding) in a new process of `program` (plateviewcall), which binds the
// library file the window bound, with the floating-point exceptions that
// trap in the calling thread trapping there too (the run masks the ones the
// engines rely on, see platefind::maskedtraps). The files in the folder are
// the outcome. Fails with the engine's exception's text, or naming the
// engine and the signal that ended its process (a crash) or its exit status,
// when the call did not return; once it has returned, nothing of the
// reading fails it. While the process works, `waiting` runs the
// application's events; when it is ended by anything but the process's end
// (its exit(), QCoreApplication::exit), the process is killed at once and
// endedrun thrown.
enginecall callengine(const platefind::boundengine& bound, const enginerow& row, const QString& picture,
                      const std::string& folder, const std::string& program, QEventLoop& waiting);

}  // namespace plateview
