// platefind's command line: the options, and the help text.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/tracker.h"

#include <optional>
#include <stdexcept>
#include <string>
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

struct commandline {
    request what = request::run;
    options settings;
};

// Bad usage: the message says what was wrong in one line.
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

commandline parseoptions(int argc, char** argv);
std::string helptext();

}  // namespace platefindtool
