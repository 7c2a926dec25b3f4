// platefind on a live stream that ffmpeg serves on the loopback in real
// time: events with their wall-clock times, SIGTERM ending the stream with
// the open plate reported, and a stream that dies reopened, its events kept.
#include "tests/video/videohelpers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace {

using platefindtests::flatobject;
using platefindtests::parsejsonlines;
using namespace videotest;

// seconds: the longest waits, far beyond what the clips take
constexpr double startwait = 10.0;
constexpr double streamwait = 60.0;

struct streamfixture : ::testing::Test {
    testhelpers::tempfolder here;
    std::string clip = here.file("clip.ts");
    int port = closedport();
    std::string address = localaddress(port);
    std::unique_ptr<background> server;

    void SetUp() override
    {
        encode(clip, streamclip(), streamclipframes, h264mpegts());
    }
    // ffmpeg serving the clip, once, from its start, in real time.
    void serve()
    {
        server = servestream(clip, port, startwait);
    }
    std::unique_ptr<background> platefind(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {"--json", "--frames", "-e", "v3"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(address);
        return std::make_unique<background>(testhelpers::builtfile("platefind"), arguments);
    }
};

// The frame lines in which a plate was read as the text.
std::size_t framesreading(const std::string& out, const std::string& text)
{
    const std::vector<std::string> all = lines(out);
    return std::size_t(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
        return line.find("\"event\":\"frame\"") != std::string::npos &&
               line.find("\"text\":\"" + text + "\"") != std::string::npos;
    }));
}

bool hasevent(const std::string& out, const std::string& text)
{
    const std::vector<std::string> all = lines(out);
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
        return line.find("\"event\":\"plate\"") != std::string::npos &&
               line.find("\"text\":\"" + text + "\"") != std::string::npos;
    });
}

TEST_F(streamfixture, reportsliveeventswiththeirclockandtheopenplateonsigterm)
{
    serve();
    const auto run = platefind({"--reconnect", "0"});
    // The first plate's event as it leaves; the second plate in sight, its track open.
    ASSERT_TRUE(run->waitfor([&] { return hasevent(run->out(), "M4T807"); }, streamwait)) << run->err();
    ASSERT_TRUE(run->waitfor([&] { return framesreading(run->out(), "AB123CD") >= 3; }, streamwait)) << run->err();
    run->signal(SIGTERM);
    EXPECT_EQ(run->finish(streamwait), 0) << run->err();
    EXPECT_EQ(run->err(), "");

    const std::vector<flatobject> objects = parsejsonlines(run->out());
    const std::vector<flatobject> events = eventsof(objects, address);
    EXPECT_EQ(textsof(events), (std::vector<std::string>{"M4T807", "AB123CD"}));
    const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
    for (const flatobject& e : events) {
        SCOPED_TRACE(e.at("text"));
        for (const char* key : {"first.clock", "last.clock", "best.clock"}) {
            ASSERT_EQ(e.count(key), 1u) << key;
            EXPECT_TRUE(std::regex_match(e.at(key), iso)) << e.at(key);
        }
        EXPECT_LE(e.at("first.clock"), e.at("best.clock"));
        EXPECT_LE(e.at("best.clock"), e.at("last.clock"));
    }
    const flatobject summary = summaryof(objects, address);
    EXPECT_EQ(summary.at("events"), "2");
    EXPECT_EQ(summary.count("error"), 0u);
}

TEST_F(streamfixture, reopensastreamthatdiesandkeepsitsevents)
{
    serve();
    const auto run = platefind({"--reconnect", "1"});
    // The server dies while the first plate is in sight.
    ASSERT_TRUE(run->waitfor([&] { return framesreading(run->out(), "M4T807") >= 3; }, streamwait)) << run->err();
    server->signal(SIGKILL);
    server->finish(startwait);
    // Its plate's event is given at the drop, and the drop told.
    EXPECT_TRUE(run->waitfor([&] { return hasevent(run->out(), "M4T807"); }, streamwait)) << run->err();
    EXPECT_TRUE(run->waitfor([&] { return run->err().find("opening it again") != std::string::npos; }, streamwait));
    // Served again: the first plate is the same plate at its place, the second a new event.
    serve();
    EXPECT_TRUE(run->waitfor([&] { return framesreading(run->out(), "AB123CD") >= 3; }, streamwait)) << run->err();
    run->signal(SIGTERM);
    EXPECT_EQ(run->finish(streamwait), 0) << run->err();

    const std::vector<std::string> err = lines(run->err());
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(std::regex_match(err[0], std::regex("platefind: " + address + ": .+; opening it again in 0\\.5 s"))) << err[0];
    const std::vector<flatobject> objects = parsejsonlines(run->out());
    EXPECT_EQ(textsof(eventsof(objects, address)), (std::vector<std::string>{"M4T807", "AB123CD"}));
    const flatobject summary = summaryof(objects, address);
    EXPECT_GE(platefindtests::number(summary, "reopened"), 1.0);
    EXPECT_EQ(summary.at("merged"), "1");
    EXPECT_EQ(summary.count("error"), 0u);
}

}  // namespace
