// What the program does outside its window: the results folder, the
// engines bound by name, the engine call, and the release at shutdown.
#pragma once

#include "common/enginebinding.h"

#include <QString>

#include <string>

namespace plateview {

inline constexpr char enginev1library[] = "libplatefindv1.so";
inline constexpr char enginev2library[] = "libplatefindv2.so";
inline constexpr char enginev3library[] = "libplatefindv3.so";

// The values start-up makes once and the window only reads.
struct startupvalues {
    // The folder the engines write their crops into, in the locale's
    // encoding and ending in "/": the engines glue file names to it.
    std::string ResultsFolder;
    // Why no results folder can be written, naming the folders tried; empty
    // when ResultsFolder can be used. A run fails with this text.
    std::string ResultsFolderProblem;
    platefind::boundengine DllV1;  // handle and getlicplate of libplatefindv1.so
    platefind::boundengine DllV2;  // handle and getlicplate of libplatefindv2.so
    platefind::boundengine DllV3;  // handle and getlicplate of libplatefindv3.so
};

struct resultsfolder {
    std::string path;
    std::string problem;  // empty when the folder can be used
};

// The running program's own file, from /proc/self/exe.
std::string programfile();

// "cache/" beside the program file, made when missing; when that cannot be
// made or written, the per-user $XDG_CACHE_HOME/plateview/ (or
// ~/.cache/plateview/). When neither can, the last one tried and the reasons.
resultsfolder chooseresultsfolder(const std::string& programfile);

// The results folder, then libplatefindv1.so, libplatefindv2.so and
// libplatefindv3.so bound by bare name. Reports nothing: a missing engine shows when a run needs it.
startupvalues startup(const std::string& programfile);

// The engine libraries released, v1 first, and the folder path cleared.
void shutdown(startupvalues& values);

// One engine call of a run: fails with a text naming `engine` and the
// loader's reason when it is not bound; otherwise calls it with the
// picture's path in the locale's encoding, in a process of its own, with the
// floating-point setting of the calling thread (the run masks the traps the
// engines rely on, see platefind::maskedtraps). The
// result is not used: the files in the folder are the outcome. Fails with
// the engine's exception's text, or naming the engine and the signal that
// ended its process (a crash) or its exit status.
void callengine(const platefind::boundengine& bound, const char* engine, const QString& picture,
                const std::string& folder);

}  // namespace plateview
