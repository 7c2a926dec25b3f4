// platefind on video files the tests draw: each plate's passage reported
// once with its drawn text, in JSON and as text lines, whatever the
// container and its name; sampled frames; the event's crop file; the
// annotated video.
#include "platefindlib/videorun.h"
#include "tests/video/videohelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <regex>

namespace {

using platefindtests::flatobject;
using platefindtests::number;
using platefindtests::parsejsonlines;
using platefindtests::runplatefind;
using namespace videotest;

// frames: how late a plate coming into sight may be found, by the next search of a whole frame
constexpr double searchlag = platefind::fullsearchseconds * framerate;

const std::vector<std::string> drawntexts = {"M4T807", "AB123CD"};
const std::vector<passage> passages = twopassages();

cv::Rect drawnbox(const passage& p, std::size_t frame)
{
    return cv::boundingRect(testhelpers::platecorners(*plateat(p, frame)));
}

double overlap(const cv::Rect& a, const cv::Rect& b)
{
    return double((a & b).area()) / double((a | b).area());
}

cv::Rect bestbox(const flatobject& e)
{
    return {int(number(e, "best.x")), int(number(e, "best.y")), int(number(e, "best.width")),
            int(number(e, "best.height"))};
}

// Pixels of the annotation's green within the region.
int greenpixels(const cv::Mat& frame, const cv::Rect& region)
{
    int count = 0;
    const cv::Mat part = frame(region & cv::Rect(cv::Point(0, 0), frame.size()));
    for (auto it = part.begin<cv::Vec3b>(); it != part.end<cv::Vec3b>(); ++it)
        count += (*it)[1] > 140 && (*it)[0] < 90 && (*it)[2] < 90;
    return count;
}

TEST(videofiles, reportseachpassageoncewithitsdrawntextanditscrop)
{
    const testhelpers::tempfolder here;
    // The Motion JPEG one without a name that tells: videos are known by their content.
    const struct {
        const char* name;
        const char* folder;  // of its crops, under -o's
        std::vector<std::string> format;
    } videos[] = {{"passing.mp4", "passing", h264mp4()}, {"passing-mjpeg", "passing-mjpeg", motionjpegavi()}};
    for (const auto& v : videos)
        encode(here.file(v.name), twopassages(), twopassagesframes, v.format);
    const auto run = runplatefind({"--json", "-o", "out", "passing.mp4", "passing-mjpeg"}, {here.path(), {}, false, ""});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<flatobject> objects = parsejsonlines(run.out);
    for (const auto& v : videos) {
        SCOPED_TRACE(v.name);
        const std::vector<flatobject> events = eventsof(objects, v.name);
        ASSERT_EQ(textsof(events), drawntexts);
        for (std::size_t k = 0; k < events.size(); ++k) {
            SCOPED_TRACE(k);
            const flatobject& e = events[k];
            const passage& p = passages[k];
            EXPECT_EQ(e.at("engine"), "v3");
            EXPECT_EQ(e.at("number"), std::to_string(k + 1));
            EXPECT_EQ(e.at("alternatives.0.text"), e.at("text"));
            EXPECT_EQ(number(e, "alternatives.0.confidence"), number(e, "confidence"));
            EXPECT_EQ(e.count("alternatives.10.text"), 0u);
            EXPECT_GT(number(e, "confidence"), 0.5);
            // Its first and last frames those of the passage, give or take a frame the plate is missed in;
            // a plate coming into sight is found by the next search of a whole frame.
            const double first = number(e, "first.frame"), last = number(e, "last.frame"), best = number(e, "best.frame");
            EXPECT_LE(first, double(p.first + 2) + searchlag);
            EXPECT_GE(last, double(p.first + p.frames - 3));
            EXPECT_LE(last, double(p.first + p.frames - 1));
            EXPECT_GE(best, first);
            EXPECT_LE(best, last);
            EXPECT_GE(number(e, "frames"), double(p.frames - 4) - searchlag);
            EXPECT_LE(number(e, "frames"), last - first + 1);
            for (const char* key : {"first", "last", "best"}) {
                EXPECT_NEAR(number(e, std::string(key) + ".time"), number(e, std::string(key) + ".frame") / framerate, 1e-6)
                    << key;
                EXPECT_EQ(e.count(std::string(key) + ".clock"), 0u) << key;
            }
            const cv::Rect box = bestbox(e);
            EXPECT_GE(overlap(box, drawnbox(p, std::size_t(best))), 0.5) << box;
            // The crop: the best frame's plate in colour, as the frame holds it.
            const std::string file = "out/" + std::string(v.folder) + "/event_" + std::to_string(k + 1) + ".jpg";
            EXPECT_EQ(e.at("file"), file);
            EXPECT_EQ(testhelpers::readbytes(here.file(file)).substr(0, 2), "\xFF\xD8");
            const cv::Mat crop = cv::imread(here.file(file), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(crop.type(), CV_8UC3);
            EXPECT_EQ(crop.size(), box.size());
            const cv::Mat drawn = drawframe(twopassages(), std::size_t(best))(box & cv::Rect({0, 0}, framesize));
            EXPECT_LT(cv::norm(crop, drawn, cv::NORM_L1) / double(crop.total() * 3), 12.0);
        }
        const flatobject summary = summaryof(objects, v.name);
        EXPECT_EQ(summary.at("frames"), std::to_string(twopassagesframes));
        // Frames with no plate in sight are searched twice a second only.
        EXPECT_LT(number(summary, "examined"), double(twopassagesframes));
        EXPECT_GE(number(summary, "examined"), double(passages[0].frames + passages[1].frames) - 2 * searchlag);
        EXPECT_EQ(summary.at("skipped"), "0");
        EXPECT_EQ(summary.at("events"), "2");
        EXPECT_NEAR(number(summary, "seconds"), twopassagesframes / framerate, 1e-6);
        EXPECT_EQ(summary.count("error") + summary.count("warning"), 0u);
    }
    EXPECT_EQ(testhelpers::listfolder(here.file("out/passing")), (std::vector<std::string>{"event_1.jpg", "event_2.jpg"}));
}

// Every third frame searched still gives each passage once; the text lines
// and the summary line; the annotated video has every frame of the source,
// the tracked plate's box drawn while its track is open.
TEST(videofiles, sampledframesgivethesameeventsasalinesandanannotatedvideo)
{
    const testhelpers::tempfolder here;
    encode(here.file("passing.mp4"), twopassages(), twopassagesframes, h264mp4());
    const auto run = runplatefind({"--every", "3", "--annotate", "annotated.mp4", "passing.mp4"}, {here.path(), {}, false, ""});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 3u) << run.out;
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(out[k]);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(out[k], parts,
                                     std::regex("passing\\.mp4  (\\d\\d):(\\d\\d\\.\\d\\d)-\\d\\d:\\d\\d\\.\\d\\d  v3  "
                                                "([A-Z0-9]+)  (1\\.00|0\\.\\d\\d)  (\\d+) frames")));
        EXPECT_EQ(parts[3], drawntexts[k]);
        const double start = std::stod(parts[1]) * 60 + std::stod(parts[2]);
        EXPECT_GE(start, double(passages[k].first) / framerate - 3 / framerate);
        EXPECT_LE(start, double(passages[k].first) / framerate + 3 / framerate + platefind::fullsearchseconds);
        EXPECT_GE(std::stoi(parts[5]), 3);
        EXPECT_LE(std::stoi(parts[5]), 14);
    }
    EXPECT_TRUE(std::regex_match(out[2], std::regex("passing\\.mp4: v3, 120 frames \\(0 skipped\\), 2 events, 4\\.8 s of "
                                                    "video in \\d+\\.\\d s \\(\\d+\\.\\d x real time\\)")))
        << out[2];

    cv::Size size;
    EXPECT_EQ(countframes(here.file("annotated.mp4"), &size), int(twopassagesframes));
    EXPECT_EQ(size, framesize);
    // Frame 20 in the first passage; frame 75 in the gap, its track ended.
    cv::VideoCapture annotated(here.file("annotated.mp4"), cv::CAP_FFMPEG);
    cv::Mat frame, passing, gap;
    for (int n = 0; n <= 75 && annotated.read(frame); ++n)
        (n == 20 ? passing : gap) = frame.clone();
    ASSERT_FALSE(passing.empty());
    cv::Rect around = drawnbox(passages[0], 20);
    around -= cv::Point(20, 40);
    around += cv::Size(40, 60);
    EXPECT_GT(greenpixels(passing, around), 200);
    EXPECT_LT(greenpixels(gap, around), 20);
}

}  // namespace
