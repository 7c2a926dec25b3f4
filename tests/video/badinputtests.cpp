// platefind on inputs it cannot take whole, each beside a photo and a good
// video that are still processed: a clear message on standard error, the
// exit status, and the events of what could be read.
#include "tests/video/videohelpers.h"

#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using platefindtests::flatobject;
using platefindtests::parsejsonlines;
using platefindtests::runplatefind;
using namespace videotest;

// The file's first share of bytes.
void cutfile(const std::string& from, const std::string& to, double share)
{
    const std::string bytes = testhelpers::readbytes(from);
    testhelpers::writebytes(to, bytes.substr(0, std::size_t(double(bytes.size()) * share)));
}

TEST(videobadinput, eachgetsitsmessageandstatusandtheotherinputsareprocessed)
{
    const testhelpers::tempfolder here;
    const std::vector<passage> one = {twopassages()[0]};
    encode(here.file("good.mp4"), one, one[0].frames, h264mp4());
    testhelpers::writepicture(here.file("car.png"), readertest::drawtextplate("M4T807", {{320, 240}, {200, 44}, 0.0f}).photo);
    // Cut at 60 %: after the first passage, in the gap before the second.
    encode(here.file("whole.mp4"), twopassages(), twopassagesframes, h264mp4());
    cutfile(here.file("whole.mp4"), here.file("cut.mp4"), 0.6);
    encode(here.file("whole.mkv"), twopassages(), twopassagesframes, {"-c:v", "libx264", "-preset", "veryfast", "-f", "matroska"});
    cutfile(here.file("whole.mkv"), here.file("cut.mkv"), 0.6);
    testhelpers::writebytes(here.file("notes.mp4"), "not a video\n");
    testhelpers::writebytes(here.file("notes.png"), "not a picture\n");
    testhelpers::writebytes(here.file("empty.mp4"), "");
    encode(here.file("still.mp4"), twopassages(), 1, h264mp4());
    const silentserver silent;
    const std::string refusing = localaddress(closedport()), stalling = localaddress(silent.port());

    const struct {
        const char* why;
        std::vector<std::string> options;
        std::string input;              // given between the photo and the good video; empty: none
        std::string message;            // a line of standard error, as a regular expression
        int status;
        std::vector<std::string> texts;  // the input's events
        bool goodvideo;                  // the good video's event is reported
    } cases[] = {
        {"a cut MP4 file", {}, "cut.mp4", "platefind: cut\\.mp4: (damaged data near frame \\d+ .*|it ends at .*)", 0, {"M4T807"}, true},
        {"a cut Matroska file", {}, "cut.mkv", "platefind: cut\\.mkv: it ends at \\d\\.\\d s of the 4\\.8 s its container states", 0,
         {"M4T807"}, true},
        {"a text file", {}, "notes.mp4", "platefind: notes\\.mp4: not a picture that can be read", 1, {}, true},
        {"a text file named as a picture", {}, "notes.png", "platefind: notes\\.png: not a picture that can be read", 1, {}, true},
        {"an empty file", {}, "empty.mp4", "platefind: empty\\.mp4: not a picture that can be read", 1, {}, true},
        {"a one-frame video", {}, "still.mp4", "", 0, {}, true},
        {"an address that refuses", {}, refusing, "platefind: " + refusing + ": Connection refused", 1, {}, true},
        {"an address that never answers", {"--timeout", "0.5"}, stalling, "platefind: " + stalling + ": no answer within 0\\.5 s", 1,
         {}, true},
        {"an annotated video into a missing folder", {"--annotate", "missing/annotated.mp4"}, "",
         "platefind: good\\.mp4: cannot write the annotated video missing/annotated\\.mp4: No such file or directory", 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> arguments = {"--json", "-e", "v3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("car.png");
        if (!c.input.empty())
            arguments.push_back(c.input);
        arguments.push_back("good.mp4");
        const auto run = runplatefind(arguments, {here.path(), {}, false, ""});
        EXPECT_EQ(run.status, c.status) << run.err;
        // Its message alone on standard error, or nothing.
        const std::vector<std::string> got = lines(run.err);
        EXPECT_EQ(got.size(), c.message.empty() ? 0u : 1u) << run.err;
        if (!c.message.empty() && !got.empty()) {
            EXPECT_TRUE(std::regex_match(got[0], std::regex(c.message))) << got[0];
        }

        const std::vector<flatobject> objects = parsejsonlines(run.out);
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects[0].at("picture"), "car.png");
        EXPECT_EQ(objects[0].at("crops.0.text"), "M4T807");
        EXPECT_EQ(textsof(eventsof(objects, "good.mp4")), c.goodvideo ? std::vector<std::string>{"M4T807"} : std::vector<std::string>{});
        if (c.input.empty())
            continue;
        EXPECT_EQ(textsof(eventsof(objects, c.input)), c.texts);
        if (c.status == 0 || c.input.find("://") != std::string::npos) {
            // Run as a video: its summary after its events, with its fault.
            const flatobject summary = summaryof(objects, c.input);
            EXPECT_EQ(summary.count("error") + summary.count("warning"), c.message.empty() ? 0u : 1u);
        }
    }
    // The one-frame video's summary: its frame, no event (a plate in one frame is noise).
    const auto still = runplatefind({"-e", "v3", "still.mp4"}, {here.path(), {}, false, ""});
    EXPECT_EQ(still.status, 0) << still.err;
    EXPECT_TRUE(std::regex_match(still.out, std::regex("still\\.mp4: v3, 1 frame \\(0 skipped\\), 0 events, 0\\.0 s of video in .*\n")))
        << still.out;
}

TEST(videobadinput, oneannotatedfilefortwovideosisrefusedbeforetheyrun)
{
    const testhelpers::tempfolder here;
    const std::vector<passage> one = {twopassages()[0]};
    encode(here.file("first.mp4"), one, one[0].frames, h264mp4());
    encode(here.file("second.mkv"), one, one[0].frames, {"-c:v", "libx264", "-preset", "veryfast", "-f", "matroska"});
    const auto run = platefindtests::runplatefind({"--annotate", "both.mp4", "first.mp4", "second.mkv"}, {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "platefind: --annotate both.mp4: one file for 2 videos' runs; name a folder for them\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testhelpers::listfolder(here.path()), (std::vector<std::string>{"first.mp4", "second.mkv"}));
}

}  // namespace
