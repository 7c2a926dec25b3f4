// platefind's command line: the options, and the help text.
#pragma once

#include "platefindlib/engines.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platefindtool {

// What standard output carries.
enum class outputformat { text, json, csv };

struct options {
    std::vector<const platefind::engine*> engines;  // in the order asked, each once
    std::string output = "platefind-out";
    outputformat format = outputformat::text;
    bool overview = false;
    bool recursive = false;
    bool read = true;   // each plate's text
    bool crops = true;  // each plate's crop file
    std::optional<float> minscore;       // variant 3's plates below it left out
    std::optional<float> minconfidence;  // plates read less surely left out
    std::optional<std::string> truth;
    unsigned workers = 1;
    std::vector<std::string> operands;  // pictures and folders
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
