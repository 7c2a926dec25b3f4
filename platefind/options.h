// platefind's command line: the options, and the help text. The Dask runner
// (python/plateview/distributed.py) takes the same, through the extension,
// with options of its own beside them.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/readplates.h"
#include "platefindlib/tracker.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platefindtool {

// What standard output carries.
enum class outputformat { text, json, csv };

struct options {
    std::vector<const platefind::engine*> engines;  // in the order asked, each once
    bool enginesgiven = false;                      // by -e; otherwise every engine for pictures, v3 for videos
    std::string output = "platefind-out";
    bool outputgiven = false;  // by -o: only then are videos' event crops written
    outputformat format = outputformat::text;
    bool overview = false;
    bool recursive = false;
    bool read = true;   // each plate's text
    platefind::plateregion region = platefind::plateregion::any;  // whose plate formats rank its readings
    bool crops = true;  // each plate's crop file
    std::optional<float> minscore;       // variant 3's plates below it left out
    std::optional<float> minconfidence;  // plates read less surely left out
    std::optional<std::string> truth;
    unsigned workers = 1;
    std::vector<std::string> operands;  // pictures, folders, videos and stream addresses

    // Videos and streams.
    platefind::trackingsettings tracking;
    std::size_t every = 1;   // examine every Nth frame
    double fps = 0;          // or at most this many frames a second; 0: no limit
    double reconnect = 30;   // seconds: the longest pause before a dropped stream is opened again; 0: never
    double timeout = 10;     // seconds: the longest wait for a source to open or send
    bool frames = false;     // with --json, a line per examined frame too
    std::optional<std::string> annotate;  // a video, or a folder of them, with the tracks drawn
};

enum class request { run, help, version };

// What a front end other than platefind changes of the command line.
struct frontend {
    // Long options of its own, each with an argument (--name VALUE or
    // --name=VALUE), taken anywhere platefind's are.
    std::vector<std::string> ownoptions;
    // Whether -j, which sets platefind's own worker processes, is taken.
    bool workers = true;
};

struct commandline {
    request what = request::run;
    options settings;
    // The front end's own options given, by name, each with its last value.
    std::vector<std::pair<std::string, std::string>> frontendvalues;
    // The options and their arguments as given, without the operands:
    // these words and other operands parse to the same settings.
    std::vector<std::string> optionwords;
};

// Bad usage: the message says what was wrong in one line.
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

commandline parseoptions(int argc, char** argv, const frontend& front = {});
// platefind --help; the option lines alone (what other front ends take too).
std::string helptext();
std::string optionshelp();

}  // namespace platefindtool
