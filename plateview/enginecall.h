// One engine call of a run, in a process of its own, and the texts of the
// crops it wrote.
#pragma once

#include "common/enginebinding.h"
#include "plateview/engines.h"
#include "platefindlib/enginerun.h"

#include <QString>

#include <string>

namespace plateview {

struct enginecall {
    int result = 0;  // getlicplate's: 1, or -1 when the picture could not be read or its run failed
    // The row's variant in platefindlib, run once more on the picture in the
    // call's process without a folder, with each plate's text. Its plates
    // are the crops the call wrote, by number; a plate whose crop file holds
    // other bytes (variant 1 seeds from the clock) keeps no text. Failed
    // without plates when that run's bytes did not arrive.
    platefind::enginerun reading;
};

// Fails with a text naming the row's engine and the loader's reason when it
// is not bound; otherwise calls it with the picture's path in the locale's
// encoding, in a process of its own, with the floating-point setting of the
// calling thread (the run masks the traps the engines rely on, see
// platefind::maskedtraps). The files in the folder are the outcome. Fails
// with the engine's exception's text, or naming the engine and the signal
// that ended its process (a crash) or its exit status, when the call did
// not return; once it has returned, nothing of the reading run fails it.
enginecall callengine(const platefind::boundengine& bound, const enginerow& row, const QString& picture,
                      const std::string& folder);

}  // namespace plateview
