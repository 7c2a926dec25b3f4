// The service's cameras on the video tests' drawn clips: a file's events
// handed to the sink, those outside the polygon dropped; a loopback stream
// that dies and comes back opened again; a stop that does not wait for a
// silent source. And the cameras' address and metric lines as shown.
#include "plateviewd/cameras.h"
#include "plateviewd/metrics.h"
#include "tests/video/videohelpers.h"

#include "platefindlib/videosource.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <signal.h>

#include <future>
#include <memory>
#include <mutex>

namespace {

using namespace videotest;
using plateviewd::camerasettings;
using plateviewd::camerastatus;

// seconds: the longest waits, far beyond what the clips take
constexpr double startwait = 10.0;
constexpr double runwait = 120.0;

// The two passages one above the other, a plate's height and more apart, so
// that a polygon of either half holds one plate's whole path.
std::vector<passage> upperandlower()
{
    std::vector<passage> clip = twopassages();
    clip[0].from.y = clip[0].to.y = 100;
    clip[1].from.y = clip[1].to.y = 280;
    return clip;
}
const std::vector<cv::Point2f> upperhalf{{0, 0}, {640, 0}, {640, 190}, {0, 190}};
const std::vector<cv::Point2f> lowerhalf{{0, 190}, {640, 190}, {640, 360}, {0, 360}};

// What the sink was given.
class collected {
public:
    plateviewd::eventsink sink()
    {
        return [this](const std::string& camera, const platefind::engine& which, const platefind::plateevent& e) {
            const std::lock_guard<std::mutex> hold(lock);
            texts.push_back(camera + " " + which.name + " " + e.reading.text);
        };
    }
    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return texts;
    }
    bool has(const std::string& text) const
    {
        const std::vector<std::string> given = all();
        return std::find(given.begin(), given.end(), text) != given.end();
    }

private:
    mutable std::mutex lock;
    std::vector<std::string> texts;
};

camerasettings camera(const std::string& name, const std::string& address)
{
    camerasettings c;
    c.name = name;
    c.address = address;
    c.reconnect = 1;
    return c;
}

camerastatus statusof(const plateviewd::cameras& watched)
{
    return watched.statuses().at(0);
}

TEST(cameras, handtheeventswhoseboxesareinsidethepolygontothesink)
{
    testhelpers::tempfolder here;
    const std::string clip = here.file("clip.mp4");
    encode(clip, upperandlower(), twopassagesframes, h264mp4());
    struct example {
        const char* name;
        std::vector<cv::Point2f> polygon;
        std::vector<std::string> expected;
    };
    const std::vector<example> examples = {
        {"everywhere", {}, {"gate v3 M4T807", "gate v3 AB123CD"}},
        {"upper", upperhalf, {"gate v3 M4T807"}},
        {"lower", lowerhalf, {"gate v3 AB123CD"}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        camerasettings chosen = camera("gate", clip);
        chosen.polygon = e.polygon;
        collected given;
        plateviewd::cameras watched({chosen}, given.sink());
        // A file's end is the end of its camera.
        ASSERT_TRUE(waitfor([&] { return statusof(watched).state == "stopped"; }, runwait));
        EXPECT_EQ(given.all(), e.expected);
        const camerastatus status = statusof(watched);
        EXPECT_EQ(status.name, "gate");
        EXPECT_EQ(status.engine, "v3");
        EXPECT_EQ(status.frames, twopassagesframes);
        EXPECT_GT(status.examined, 0u);
        EXPECT_LE(status.examined, twopassagesframes);
        EXPECT_EQ(status.skipped, 0u);
        EXPECT_EQ(status.events, e.expected.size());
        EXPECT_EQ(status.error, "");
        EXPECT_FALSE(status.errortime);
        const std::optional<std::string> frame = watched.frame("gate");
        ASSERT_TRUE(frame);
        const cv::Mat decoded =
            cv::imdecode(std::vector<unsigned char>(frame->begin(), frame->end()), cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.size(), framesize);
        EXPECT_FALSE(watched.frame("other"));
    }
}

TEST(cameras, openastreamthatdiesagainandhanditseventsafteritsreturn)
{
    testhelpers::tempfolder here;
    const std::string clip = here.file("clip.ts");
    encode(clip, streamclip(), streamclipframes, h264mpegts());
    const int port = closedport();
    std::unique_ptr<background> server = servestream(clip, port, startwait);
    collected given;
    plateviewd::cameras watched({camera("gate", localaddress(port))}, given.sink());
    // The server dies a second into the stream.
    ASSERT_TRUE(waitfor([&] { return statusof(watched).state == "running" && statusof(watched).frames > 25; },
                        runwait));
    server->signal(SIGKILL);
    server->finish(startwait);
    ASSERT_TRUE(waitfor([&] { return statusof(watched).state == "reconnecting"; }, runwait));
    const camerastatus dropped = statusof(watched);
    EXPECT_NE(dropped.error, "");
    EXPECT_TRUE(dropped.errortime);
    const std::size_t before = given.all().size();

    server = servestream(clip, port, startwait);
    EXPECT_TRUE(waitfor([&] { return statusof(watched).state == "running"; }, runwait));
    // The second plate is seen only after the return.
    EXPECT_TRUE(waitfor([&] { return given.has("gate v3 AB123CD"); }, runwait)) << statusof(watched).error;
    EXPECT_GT(given.all().size(), before);
    const camerastatus back = statusof(watched);
    EXPECT_GT(back.frames, dropped.frames);
    EXPECT_EQ(back.events, given.all().size());
}

TEST(cameras, stopwithoutwaitingforasilentsource)
{
    silentserver silent;
    collected given;
    auto watched = std::make_unique<plateviewd::cameras>(
        std::vector<camerasettings>{camera("gate", localaddress(silent.port()))}, given.sink());
    // Wait until it is opening the source, which answers nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(statusof(*watched).state, "starting");
    std::future<void> stopped = std::async(std::launch::async, [&] { watched.reset(); });
    // A stop that waited for the source would take its whole time-out.
    EXPECT_EQ(stopped.wait_for(std::chrono::duration<double>(platefind::sourcesettings{}.timeout / 2)),
              std::future_status::ready);
}

TEST(cameras, showanaddresswithoutitscredentials)
{
    // (address, as shown)
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"rtsp://user:secret@10.0.0.5:554/stream", "rtsp://***@10.0.0.5:554/stream"},
        {"rtsp://user@10.0.0.5/stream", "rtsp://***@10.0.0.5/stream"},
        {"http://us:pa/ss@word@host/", "http://***@host/"},
        {"rtsp://10.0.0.5/stream", "rtsp://10.0.0.5/stream"},
        {"/videos/gate@night.mp4", "/videos/gate@night.mp4"},
    };
    for (const auto& [address, shown] : examples) {
        SCOPED_TRACE(address);
        EXPECT_EQ(plateviewd::withoutcredentials(address), shown);
    }
}

TEST(metrics, escapealabelsvalueasthetextformatneeds)
{
    // (label's value, the line)
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"gate", "plateviewd_frames_total{camera=\"gate\"} 7\n"},
        {"a\"b", "plateviewd_frames_total{camera=\"a\\\"b\"} 7\n"},
        {"a\\b", "plateviewd_frames_total{camera=\"a\\\\b\"} 7\n"},
        {"a\nb", "plateviewd_frames_total{camera=\"a\\nb\"} 7\n"},
    };
    for (const auto& [value, line] : examples) {
        SCOPED_TRACE(value);
        EXPECT_EQ(plateviewd::metricline("plateviewd_frames_total", {{"camera", value}}, 7), line);
    }
}

}  // namespace
