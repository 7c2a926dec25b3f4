// What the program does outside its window: the results folder, the
// engines of the table bound by name, and the release at shutdown.
#pragma once

#include "common/enginebinding.h"
#include "plateview/engines.h"

#include <string>
#include <vector>

namespace plateview {

// The empty file that the build puts beside the programs of its tree and no
// install copies (its name set in CMakeLists.txt): a program beside it runs
// from its build tree.
inline constexpr char buildtreemarker[] = PLATEVIEW_BUILDTREE_MARKER;

// The values start-up makes once and the window only reads.
struct startupvalues {
    // The folder the engines write their crops into, in the locale's
    // encoding and ending in "/": the engines glue file names to it. Empty
    // when no folder is named at all (ResultsFolderProblem says so).
    std::string ResultsFolder;
    // Why no results folder can be written, naming the folder; empty when
    // ResultsFolder can be used. A run fails with this text.
    std::string ResultsFolderProblem;
    // Handle and getlicplate of each engine, in enginetable's order.
    std::vector<platefind::boundengine> engines;
    // The program that makes each engine call (callprogramfile).
    std::string CallProgram;
};

struct resultsfolder {
    std::string path;
    std::string problem;  // empty when the folder can be used
};

// The running program's own file, from /proc/self/exe.
std::string programfile();

// Run from its build tree (buildtreemarker beside the program file): "cache/"
// beside the program file. Installed: the per-user $XDG_CACHE_HOME/plateview/
// (or ~/.cache/plateview/). The folder is made when missing; when it cannot
// be made or written, the folder and the reason.
resultsfolder chooseresultsfolder(const std::string& programfile);

// The program that makes the engine calls (callchannel.h's callprogram),
// looked for where the engines are: beside the program file (a build tree),
// then in the engines' installed folder beside the program's (an install,
// ../lib/<multiarch>/plateview/); the first when neither holds it, so that
// the message of a run names it.
std::string callprogramfile(const std::string& programfile);

// The results folder, every library of enginetable bound by bare name, and
// the program of the calls.
// Reports nothing: a missing engine shows when a run needs it.
startupvalues startup(const std::string& programfile);

// The engine libraries released in enginetable's order (v1 first), and the
// folder path cleared.
void shutdown(startupvalues& values);

}  // namespace plateview
