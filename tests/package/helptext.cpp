/*
 * Runs the program for its help text and parses that into options and engine names, which gives
 * tests the program's own list to compare with. The engine names are taken from the parsed -e
 * option.
 */
#include "tests/package/helptext.h"

#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace installtests {

std::string platefindhelp()
{
    const platefindtests::programrun run = platefindtests::runplatefind({"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::vector<helpoption> helpoptions(const std::string& help)
{
    std::vector<helpoption> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0)
            continue;
        // The synopsis ends at the next double space, or at the line's end without one: "  -e
        // v1|v2  text" gives "-e v1|v2", and its first word, "-e", is the option.
        const std::string synopsis = line.substr(2, line.find("  ", 2) - 2);
        options.push_back({synopsis.substr(0, synopsis.find(' ')), synopsis});
    }
    return options;
}

std::vector<std::string> helpengines(const std::string& help)
{
    std::vector<std::string> engines;
    for (const helpoption& entry : helpoptions(help)) {
        if (entry.option != "-e")
            continue;
        // Skips "-e " so that "v1|v2" remains to split.
        std::istringstream names(entry.synopsis.substr(entry.option.size() + 1));
        for (std::string name; std::getline(names, name, '|');)
            engines.push_back(name);
    }
    EXPECT_FALSE(engines.empty()) << "no engines on the -e line of:\n" << help;
    return engines;
}

}  // namespace installtests
