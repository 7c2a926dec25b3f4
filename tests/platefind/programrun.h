// Running the real platefind program from a test, and reading its JSON Lines.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platefindtests {

struct programrun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

struct runsettings {
    std::string folder;                    // working folder; empty: the test's own
    std::vector<std::string> environment;  // NAME=VALUE added to the test's own
    bool terminal = false;                 // standard error on a pseudo-terminal
    std::string input;                     // standard input
};

// Runs `program` with `arguments` and waits for it; fails the test when it
// cannot be started.
programrun runprogram(const std::string& program, const std::vector<std::string>& arguments,
                      const runsettings& settings = {});
programrun runplatefind(const std::vector<std::string>& arguments, const runsettings& settings = {});

// Every line of JSON Lines text parsed on its own (by python3's json module)
// and flattened: keys joined with '.', list items by their index, so that
// {"crops":[{"x":3}]} gives "crops.0.x" = "3"; strings without quotes. Fails
// the test when a line does not parse.
using flatobject = std::map<std::string, std::string>;
std::vector<flatobject> parsejsonlines(const std::string& text);
double number(const flatobject& object, const std::string& key);

// CSV text's rows, each a list of fields, as python3's csv module reads them
// (strictly: a field quoted wrongly fails the test).
std::vector<std::vector<std::string>> parsecsv(const std::string& text);

// The environment for a run with the C library's clock frozen at
// testhelpers::frozeninstant, where the test program's own stands, so that
// variant 1 draws the same random numbers every time; monotonic clocks keep
// running. Fails the test when libfaketime is not installed.
std::vector<std::string> frozenclock();

}  // namespace platefindtests
