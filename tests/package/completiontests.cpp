// The bash completion of platefind, run in bash with the bash-completion
// framework on the built program: the options and engines that --help
// lists, folders for -o, picture files and folders for the operands.
#include "tests/package/helptext.h"

#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace installtests {
namespace {

const char framework[] = "/usr/share/bash-completion/bash_completion";

// Completes the last of `words` after the program's path, in `folder`, the
// way bash does on Tab: the words, the line and the cursor at its end.
std::vector<std::string> complete(const std::string& folder, const std::vector<std::string>& words)
{
    const std::string script = std::string("source ") + framework + " && source \"$1\" && shift && "
                               "COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && COMP_LINE=\"$*\" && "
                               "COMP_POINT=${#COMP_LINE} && _platefind \"$1\" \"${@: -1}\" \"${@: -2:1}\" 2>/dev/null; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> arguments = {"-c", script, "bash", PLATEFIND_COMPLETION, testhelpers::builtfile("platefind")};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const platefindtests::programrun run = platefindtests::runprogram("/bin/bash", arguments, {folder, {}, false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> offered;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

std::vector<std::string> sorted(std::vector<std::string> words)
{
    std::sort(words.begin(), words.end());
    return words;
}

class completion : public testing::Test {
protected:
    void SetUp() override
    {
        if (::access(framework, R_OK) != 0)
            GTEST_SKIP() << "bash-completion is not installed (Debian package bash-completion); scripts/test installs it";
        for (const char* name : {"car.jpg", "CAR2.JPG", "shot.png", "notes.txt", "clip.mp4"})
            testhelpers::writebytes(here.file(name), "");
        std::filesystem::create_directory(here.file("sub"));
        help = platefindhelp();
        for (const helpoption& entry : helpoptions(help)) {
            options.push_back(entry.option);
            if (entry.option.rfind("--", 0) == 0)
                longoptions.push_back(entry.option);
        }
    }

    testhelpers::tempfolder here;
    std::string help;
    std::vector<std::string> options, longoptions;
};

TEST_F(completion, offerswhatthewordcanbe)
{
    struct row {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    const std::vector<std::string> nothing;
    const row rows[] = {
        // Options, as --help lists them, anywhere before "--".
        {"every option", {"-"}, options},
        {"the long options", {"--"}, longoptions},
        {"one long option", {"-r", "--js"}, {"--json"}},
        {"an option after an option's argument", {"-o", "sub", "--"}, longoptions},
        {"options after a picture", {"car.jpg", "-"}, options},
        {"an option's argument after a picture", {"car.jpg", "-o", ""}, {"sub"}},
        {"no option after --", {"--", "-"}, nothing},
        {"no option after -- after a picture", {"car.jpg", "--", "-"}, nothing},
        // The options' arguments.
        {"the engines", {"-e", ""}, helpengines(help)},
        {"the regions", {"--region", ""}, {"any", "br", "eu", "us"}},
        {"one region", {"car.jpg", "--region", "e"}, {"eu"}},
        {"a folder for -o", {"-o", ""}, {"sub"}},
        {"any file for --truth", {"--truth", ""}, {"CAR2.JPG", "car.jpg", "clip.mp4", "notes.txt", "shot.png", "sub"}},
        {"any file for --annotate", {"--annotate", ""}, {"CAR2.JPG", "car.jpg", "clip.mp4", "notes.txt", "shot.png", "sub"}},
        {"nothing for -j", {"-j", ""}, nothing},
        {"nothing for --min-score", {"--min-score", ""}, nothing},
        // Operands: picture and video files by their extension, in any case, and folders.
        {"pictures, videos and folders", {""}, {"CAR2.JPG", "car.jpg", "clip.mp4", "shot.png", "sub"}},
        {"pictures after options", {"-r", "-e", "v1", "c"}, {"car.jpg", "clip.mp4"}},
        {"pictures after a picture", {"car.jpg", ""}, {"CAR2.JPG", "car.jpg", "clip.mp4", "shot.png", "sub"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(complete(here.path(), r.words), sorted(r.offered));
    }
}

// The engines offered are those the program accepts.
TEST_F(completion, offeredenginesaretheprogramsown)
{
    for (const std::string& engine : complete(here.path(), {"-e", ""})) {
        SCOPED_TRACE(engine);
        const platefindtests::programrun run = platefindtests::runplatefind({"-e", engine, "--version"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

}  // namespace
}  // namespace installtests
