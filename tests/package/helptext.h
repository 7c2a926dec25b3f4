// What `platefind --help` lists, read the way a user reads it: one line per
// option, beginning with two blanks, the option and its argument, then two
// or more blanks before the explanation.
#pragma once

#include <string>
#include <vector>

namespace installtests {

struct helpoption {
    std::string option;    // "-e", "--truth"
    std::string synopsis;  // the option with its argument: "-e v1|v2", "--truth PATH"
};

// The built program's --help text; fails the test when it does not exit 0.
std::string platefindhelp();

std::vector<helpoption> helpoptions(const std::string& help);

// The engine names that the -e line offers ("v1|v2").
std::vector<std::string> helpengines(const std::string& help);

}  // namespace installtests
