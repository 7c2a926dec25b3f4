// The overview picture's labels: each beside its own plate's outline, none
// over another, all inside the picture, with the key of the engines.
#include "platefindlib/picturerun.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

using platefind::enginerun;
using platefind::plate;

plate readplate(std::size_t number, platefind::plateposition position)
{
    plate p{number, position, std::nullopt, cv::Mat(), {}, false, platefind::platereading{"123ABC", 0.99f, {}}};
    return p;
}

enginerun runof(const char* engine, std::vector<plate> plates)
{
    return {platefind::findengine(engine), platefind::outcome::found, "", std::move(plates), 1.0};
}

// The labels' dark patches: the outermost areas of pure black, which
// neither the grey picture nor the outlines' colours hold (the black inside
// the letters lies within a patch). Two labels that overlap make one area.
std::vector<cv::Rect> labelpatches(const cv::Mat& overview)
{
    cv::Mat black;
    cv::inRange(overview, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(black, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> patches;
    for (const std::vector<cv::Point>& area : outlines)
        patches.push_back(cv::boundingRect(area));
    return patches;
}

// Whether a patch's letters are in this colour (up to their smoothed edges).
bool writtenin(const cv::Mat& patch, const cv::Scalar& colour)
{
    cv::Mat letters;
    cv::inRange(patch, colour - cv::Scalar::all(8), colour + cv::Scalar::all(8), letters);
    return cv::countNonZero(letters) > 0;
}

// How far apart two rectangles are, in pixels along the nearer axis: 0 when
// they touch or overlap.
int distance(const cv::Rect& a, const cv::Rect& b)
{
    const int dx = std::max({0, a.x - b.br().x, b.x - a.br().x});
    const int dy = std::max({0, a.y - b.br().y, b.y - a.br().y});
    return std::max(dx, dy);
}

// Crowded pictures: three engines on one plate with the boxes of a car's
// sides beside it (as variant 2 cuts them on docs/car.jpg), plates at the
// picture's edges, and a row of plates close together.
TEST(overview, eachlabelisbesideitsplateandovernoother)
{
    struct row {
        const char* what;
        std::vector<enginerun> runs;
        // How far a label may be pushed off its plate, in labels' heights,
        // where the others take the places beside it.
        int reach;
    };
    const row rows[] = {
        {"one plate found by all, and two side boxes",
         {runof("v1", {readplate(0, cv::RotatedRect({400, 340}, {190, 41}, -1.0f))}),
          runof("v2", {readplate(0, cv::Rect(160, 225, 38, 253)), readplate(1, cv::Rect(603, 225, 38, 253)),
                       readplate(2, cv::Rect(296, 311, 212, 59))}),
          runof("v3", {readplate(0, cv::Rect(310, 317, 184, 45))})},
         0},
        {"plates at the edges",
         {runof("v2", {readplate(0, cv::Rect(0, 0, 120, 30)), readplate(1, cv::Rect(680, 570, 120, 30))}),
          runof("v3", {readplate(0, cv::Rect(700, 0, 100, 28)), readplate(1, cv::Rect(0, 560, 100, 40))})},
         0},
        {"a row of plates close together",
         {runof("v2", {readplate(0, cv::Rect(100, 300, 120, 30)), readplate(1, cv::Rect(230, 300, 120, 30)),
                       readplate(2, cv::Rect(360, 300, 120, 30))}),
          runof("v3", {readplate(0, cv::Rect(110, 305, 110, 25)), readplate(1, cv::Rect(240, 305, 110, 25)),
                       readplate(2, cv::Rect(370, 305, 110, 25))})},
         2},
    };
    const cv::Mat grey(600, 800, CV_8UC3, cv::Scalar(128, 128, 128));
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const cv::Mat overview = platefind::drawoverview(grey, r.runs);
        const std::vector<cv::Rect> patches = labelpatches(overview);
        std::size_t plates = 0;
        for (const enginerun& run : r.runs)
            plates += run.plates.size();
        // One patch per plate and one per engine in the key (down the top
        // left corner): none merged with another.
        EXPECT_EQ(patches.size(), plates + r.runs.size());
        // Each plate has a patch of its own beside its outline, written in
        // its engine's colour.
        std::vector<bool> used(patches.size(), false);
        for (const enginerun& run : r.runs) {
            for (const plate& p : run.plates) {
                const cv::Rect box = platefind::boundingbox(p.position);
                SCOPED_TRACE(testing::Message() << run.which->name << " " << p.number << " at " << box);
                const auto beside = std::find_if(patches.begin(), patches.end(), [&](const cv::Rect& patch) {
                    return !used[static_cast<std::size_t>(&patch - patches.data())] && distance(patch, box) <= 4 + r.reach * patch.height &&
                           (patch & box).area() == 0 && writtenin(overview(patch), run.which->colour);
                });
                ASSERT_NE(beside, patches.end());
                used[static_cast<std::size_t>(beside - patches.begin())] = true;
            }
        }
    }
}

}  // namespace
