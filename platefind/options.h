// platefind's command line: the options, and the help text. The Dask runner
// (python/plateview/distributed.py) takes the same, through the extension,
// with options of its own beside them.
#pragma once

#include "platefindlib/engines.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platefindtool {

struct options {
    std::vector<const platefind::engine*> engines;  // in the order asked, each once
    std::string output = "platefind-out";
    bool json = false;
    bool overview = false;
    bool recursive = false;
    bool read = true;  // each plate's text
    std::optional<std::string> truth;
    unsigned workers = 1;
    std::vector<std::string> operands;  // pictures and folders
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
const char* helptext();
const char* optionshelp();

}  // namespace platefindtool
