// One engine call of a run, in a process of its own.
#pragma once

#include "common/enginebinding.h"

#include <QString>

#include <string>

namespace plateview {

// Fails with a text naming `engine` and the loader's reason when it is not
// bound; otherwise calls it with the picture's path in the locale's
// encoding, in a process of its own, with the floating-point setting of the
// calling thread (the run masks the traps the engines rely on, see
// platefind::maskedtraps). The result is not used: the files in the folder
// are the outcome. Fails with the engine's exception's text, or naming the
// engine and the signal that ended its process (a crash) or its exit status.
void callengine(const platefind::boundengine& bound, const char* engine, const QString& picture,
                const std::string& folder);

}  // namespace plateview
