// platefindlib from outside this tree: an install into a temporary prefix,
// then a small program built against it with find_package(plateview) and
// with pkg-config, which finds the plates that platefind finds.
#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platefindtests::programrun;
using platefindtests::runprogram;

// The plates platefind's JSON lines list, as the outside program prints them.
std::string platefindlines(const std::string& json)
{
    // Crops are read as flattened keys, crops.0.number, crops.1.number and so on, up to the first
    // number that is missing, so an object without crops adds no line.
    std::string lines;
    for (const platefindtests::flatobject& object : platefindtests::parsejsonlines(json))
        for (std::size_t k = 0; object.count("crops." + std::to_string(k) + ".number"); ++k) {
            const std::string crop = "crops." + std::to_string(k) + ".";
            // The values go over as the JSON's own text, because the test compares whole strings:
            // one space between values and a newline after each crop.
            lines += object.at("engine") + " " + object.at(crop + "number") + " " + object.at(crop + "x") + " " +
                     object.at(crop + "y") + " " + object.at(crop + "width") + " " + object.at(crop + "height") + "\n";
        }
    return lines;
}

TEST(outsidebuild, findsplateviewinaninstallandlinksplatefindlib)
{
    const testhelpers::tempfolder here;
    const std::string prefix = here.file("prefix");
    // Installing does not build, so the build tree must be complete before this test runs.
    const programrun installed = runprogram(CMAKE_COMMAND, {"--install", PLATEVIEW_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    const std::string picture = here.file("car.png");
    testhelpers::writepicture(picture, testhelpers::drawcar({640, 480}, {{{200, 150}, {160, 36}, 0.0f},
                                                                         {{430, 330}, {180, 40}, 4.0f}}, 7));
    // Variant 1 stays out of both runs: it draws its seeds by the clock, which is not frozen here,
    // so two runs of it could differ.
    const programrun platefind =
        platefindtests::runplatefind({"--json", "--no-read", "--no-crops", "-e", "v2", "-e", "v3", picture});
    ASSERT_EQ(platefind.status, 0) << platefind.err;
    const std::string expected = platefindlines(platefind.out);
    // Without this, an outside program that finds nothing would agree with an empty expectation.
    ASSERT_NE(expected, "");

    // With CMake: find_package(plateview) and plateview::platefindlib.
    const std::string build = here.file("build");
    // The prefix path leads find_package to the temporary install, which no default search would
    // reach.
    const programrun configured = runprogram(CMAKE_COMMAND, {"-S", OUTSIDE_SOURCE_DIR, "-B", build,
                                                             "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const programrun built = runprogram(CMAKE_COMMAND, {"--build", build});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // The engines are named in the same order as for platefind, since the order of the lines
    // counts too.
    const programrun cmakerun = runprogram(build + "/outside", {picture, "v2", "v3"});
    EXPECT_EQ(cmakerun.status, 0) << cmakerun.err;
    EXPECT_EQ(cmakerun.out, expected);

    // With pkg-config, its file found wherever the prefix lies.
    const std::string pcfolder = here.file("prefix/" PLATEVIEW_LIBRARY_DIR "/pkgconfig");
    // The word after the script becomes $0, so $1 is the program to write and $2 its source. The
    // pkg-config substitution stands unquoted so that its flags split into separate words.
    const programrun flags = runprogram("/bin/sh", {"-c", "c++ -std=c++17 -o \"$1\" \"$2\" $(pkg-config --cflags --libs plateview)",
                                                    "sh", here.file("outside-pc"), OUTSIDE_SOURCE_DIR "/outside.cpp"},
                                        {"", {"PKG_CONFIG_PATH=" + pcfolder}, false, ""});
    ASSERT_EQ(flags.status, 0) << flags.out << flags.err;
    const programrun pcrun = runprogram(here.file("outside-pc"), {picture, "v2", "v3"});
    EXPECT_EQ(pcrun.status, 0) << pcrun.err;
    EXPECT_EQ(pcrun.out, expected);
}

}  // namespace
