// A picture's run as bytes: back as it was, in a layout of fixed widths and
// byte order, and bytes that no run gave refused with the reason.
#include "platefindlib/wire.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using platefind::outcome;

const platefind::engine& v1 = *platefind::findengine("v1");
const platefind::engine& v3 = *platefind::findengine("v3");

// Variant 1's turned rectangle and variant 3's upright one with a score,
// files named with bytes that are not UTF-8, a damaged picture's warning and
// a failed run; plates read with alternatives, read as no plate, and not
// read.
platefind::picturerun samplerun()
{
    platefind::picturerun run;
    run.runs.push_back({&v1, outcome::found, "", {}, 12.25, "the picture is damaged: Premature end of JPEG file"});
    run.runs[0].plates.push_back({3, cv::RotatedRect({100.5f, 50.25f}, {30.0f, 140.0f}, -87.5f), std::nullopt, {},
                                  "out/car\xff/licplate_v1_3.jpg", true,
                                  platefind::platereading{"AB123CD", 0.625f, {{"AB123CD", 0.625f}, {"A8123CD", 0.125f}}}});
    run.runs[0].plates.push_back({5, cv::RotatedRect({10.0f, 20.0f}, {3.0f, 14.0f}, -45.0f), std::nullopt, {},
                                  "out/car\xff/licplate_v1_5.jpg", true, platefind::platereading{"", 0.75f, {{"", 0.75f}}}});
    run.runs.push_back({&v3, outcome::notwritten, "cannot write the crop file out/licplate_v3_0.jpg", {}, 120.0});
    run.runs[1].plates.push_back({0, cv::Rect(-2, 7, 160, 40), 0.875f, {}, "out/licplate_v3_0.jpg", false});
    return run;
}

void expectsame(const std::optional<platefind::platereading>& a, const std::optional<platefind::platereading>& b)
{
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a)
        return;
    EXPECT_EQ(a->text, b->text);
    EXPECT_EQ(a->confidence, b->confidence);
    ASSERT_EQ(a->alternatives.size(), b->alternatives.size());
    for (std::size_t k = 0; k < a->alternatives.size(); ++k) {
        EXPECT_EQ(a->alternatives[k].text, b->alternatives[k].text);
        EXPECT_EQ(a->alternatives[k].confidence, b->alternatives[k].confidence);
    }
}

TEST(wire, arunisbackasitwas)
{
    const platefind::picturerun sent = samplerun();
    const platefind::picturerun got = platefind::decoderun(platefind::encoderun(sent));
    EXPECT_EQ(got.error, sent.error);
    ASSERT_EQ(got.runs.size(), sent.runs.size());
    for (std::size_t k = 0; k < sent.runs.size(); ++k) {
        SCOPED_TRACE(sent.runs[k].which->name);
        const platefind::enginerun& a = got.runs[k];
        const platefind::enginerun& b = sent.runs[k];
        EXPECT_EQ(a.which, b.which);
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.warning, b.warning);
        EXPECT_EQ(a.milliseconds, b.milliseconds);
        ASSERT_EQ(a.plates.size(), b.plates.size());
        for (std::size_t p = 0; p < a.plates.size(); ++p) {
            EXPECT_EQ(a.plates[p].number, b.plates[p].number);
            EXPECT_EQ(a.plates[p].position.index(), b.plates[p].position.index());
            EXPECT_EQ(platefind::platecorners(a.plates[p].position), platefind::platecorners(b.plates[p].position));
            EXPECT_EQ(a.plates[p].score, b.plates[p].score);
            EXPECT_EQ(a.plates[p].file, b.plates[p].file);
            EXPECT_EQ(a.plates[p].written, b.plates[p].written);
            EXPECT_TRUE(a.plates[p].crop.empty());
            expectsame(a.plates[p].reading, b.plates[p].reading);
        }
    }
    const platefind::picturerun failed = platefind::failedrun({&v1, &v3}, "the worker process running it was lost");
    EXPECT_EQ(platefind::decoderun(platefind::encoderun(failed)).error, failed.error);
}

// The layout's version first, then lengths and counts in 8 bytes, least
// significant first, whatever the machine: a run without engines is the
// version, its error's length, the error, and 0.
TEST(wire, valueshaveafixedlayout)
{
    platefind::picturerun run;
    run.error = "gone";
    EXPECT_EQ(platefind::encoderun(run), std::string("\x02\x04\0\0\0\0\0\0\0gone\0\0\0\0\0\0\0\0", 21));
}

// A worker of another build writes another layout: its result is refused
// by its version, saying so, before any of it is read. A build before the
// version byte began with the error's length, whose low byte is 0 for none.
TEST(wire, aresultofanotherbuildisrefused)
{
    const std::string bytes = platefind::encoderun(samplerun());
    for (const char version : {'\x00', '\x01', '\x03', '\xff'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(version)));
        try {
            platefind::decoderun(version + bytes.substr(1));
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& problem) {
            EXPECT_EQ(problem.what(), "a worker's result is in the layout of version " +
                                          std::to_string(static_cast<unsigned char>(version)) +
                                          ", this build reads version 2: the worker runs another build of plateview");
        }
    }
}

// A plate after its written flag: 0 for not read; 1, then the text, its
// confidence's bits and the alternatives, each a text and a confidence.
TEST(wire, areadingfollowstheplate)
{
    const platefind::plate unread{7, cv::Rect(1, 2, 3, 4), std::nullopt, {}, "f", true};
    platefind::plate read = unread;
    read.reading = platefind::platereading{"K9", 0.5f, {{"K9", 0.5f}}};
    platefind::picturerun run;
    run.runs.push_back({&v3, outcome::found, "", {unread}, 0.0});
    const std::string before = platefind::encoderun(run);
    run.runs[0].plates = {read};
    const std::string after = platefind::encoderun(run);
    ASSERT_EQ(before.back(), '\0');
    const std::string text("\x02\0\0\0\0\0\0\0K9", 10);
    const std::string half("\0\0\0\x3f", 4);  // 0.5f, least significant byte first
    EXPECT_EQ(after, before.substr(0, before.size() - 1) + "\x01" + text + half +
                         std::string("\x01\0\0\0\0\0\0\0", 8) + text + half);
}

TEST(wire, bytesthatnorungavearerefused)
{
    const std::string bytes = platefind::encoderun(samplerun());
    std::string unknown = bytes;
    const std::size_t name = unknown.find("v3");
    ASSERT_NE(name, std::string::npos);
    unknown[name + 1] = '9';
    std::string badoutcome = bytes;
    badoutcome[name + 2] = '\x07';  // the outcome follows the engine's name
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {bytes.substr(0, bytes.size() - 1), "a worker's result is cut short"},
        {"", "a worker's result is cut short"},
        {bytes + "x", "a worker's result has bytes left over"},
        {unknown, "a worker's result names an unknown engine 'v9'"},
        {badoutcome, "a worker's result is not a picture's run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            platefind::decoderun(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& problem) {
            EXPECT_STREQ(problem.what(), c.message);
        }
    }
}

}  // namespace
