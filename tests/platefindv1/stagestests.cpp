#include "platefindv1/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <set>

namespace {

// checkplatesize: the area window (truncated) and the ratio window, long side
// over short side, all bounds inclusive.
TEST(checkplatesize, boundsandtruncation)
{
    struct row {
        float width, height;
        bool accepted;
        const char* why;
    };
    const row rows[] = {
        {71.0f, 15.0f, true, "area 1065, ratio 4.73"},
        {15.0f, 71.0f, true, "the same rectangle standing upright"},
        {48.0f, 22.2f, false, "ratio 2.16 below the lower bound, area within the window"},
        {1063.0f, 1.0f, false, "area exactly 1063 but ratio far too high"},
        {64.0f, 16.609375f, true, "area exactly 1063"},
        {64.0f, 16.6092f, false, "area 1062.99, truncated to 1062"},
        {590.0f, 125.191f, true, "area 73862.7, truncated to 73862"},
        {590.0f, 125.192f, false, "area 73863.3, truncated to 73863"},
        {40.0f, 40.0f, false, "a square: ratio 1"},
        {0.0f, 0.0f, false, "an empty rectangle"},
        {100.0f, 0.0f, false, "one side 0: infinite ratio, area 0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(platefindv1::checkplatesize(cv::RotatedRect({0, 0}, {r.width, r.height}, -10.0f)), r.accepted);
    }
}

}  // namespace

namespace {

using testhelpers::drawcar;

// Every x a seed can take, over many seeds of the generator: a window of
// k = trunc(m) whole steps starting m / 2 before the centre, truncated toward
// zero. Seeds that fall outside the picture are skipped, so the picture is
// wide enough here for all of them.
std::set<int> seedcolumns(cv::Point2f centre, cv::Size2f size)
{
    std::set<int> columns;
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::srand(seed);
        const std::vector<cv::Point> seeds = platefindv1::drawseeds(cv::RotatedRect(centre, size, -10.0f));
        EXPECT_EQ(seeds.size(), 10u);
        for (const cv::Point& p : seeds)
            columns.insert(p.x);
    }
    return columns;
}

TEST(drawseeds, windowsandtruncation)
{
    struct row {
        cv::Point2f centre;
        cv::Size2f size;
        std::set<int> columns;
        const char* why;
    };
    const row rows[] = {
        {{100.0f, 50.0f}, {80.0f, 17.0f}, {95, 96, 97, 98, 99, 100, 101, 102},
         "s 17, m 8.5, k 8: 100 + 0..7 - 4.25"},
        {{2.5f, 50.0f}, {60.0f, 20.0f}, {-2, -1, 0, 1, 2, 3, 4, 5, 6},
         "s 20, m 10, k 10: 2.5 + 0..9 - 5, with -0.5 truncated to 0"},
        {{50.0f, 50.0f}, {17.0f, 80.0f}, {45, 46, 47, 48, 49, 50, 51, 52},
         "the shorter side is the width"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(seedcolumns(r.centre, r.size), r.columns);
    }
}

TEST(drawseeds, xisdrawnbeforey)
{
    // Centre 1000 across and 0 down: x and y windows never overlap.
    const cv::RotatedRect candidate({1000.0f, 0.0f}, {80.0f, 20.0f}, -5.0f);
    std::srand(42);
    const int first = std::rand(), second = std::rand();
    std::srand(42);
    const cv::Point seed = platefindv1::drawseeds(candidate)[0];
    EXPECT_EQ(seed.x, static_cast<int>(first % 10 + 1000.0 - 5.0));
    EXPECT_EQ(seed.y, static_cast<int>(second % 10 + 0.0 - 5.0));
}

TEST(refinecandidate, seedsoutsidethepictureareskipped)
{
    // A plate against the left edge; the candidate's seed window starts left of
    // the picture, so some seeds fall outside. Those fills are skipped and the
    // others still find the plate.
    const cv::Mat picture = drawcar({400, 200}, {{{70, 100}, {140, 32}}});
    const cv::RotatedRect nearedge({2.5f, 100.0f}, {60.0f, 20.0f}, -90.0f);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::optional<cv::RotatedRect> refined;
        EXPECT_NO_THROW(refined = platefindv1::refinecandidate(picture, nearedge, seed));
        ASSERT_TRUE(refined);
        EXPECT_NEAR(refined->center.x, 71.0, 2.0);
    }
    // No seed inside the picture at all: nothing to refine.
    EXPECT_FALSE(platefindv1::refinecandidate(picture, cv::RotatedRect({-60.0f, -60.0f}, {60.0f, 20.0f}, -90.0f), 1));
}

TEST(refinecandidate, therefinedrectangleliesinmaskcoordinates)
{
    // A light region over picture columns 10 to 109 and rows 88 to 111: the
    // fills' points span mask columns 11 to 110 and rows 89 to 112.
    cv::Mat picture(200, 300, CV_8UC3, cv::Scalar(60, 40, 30));
    cv::rectangle(picture, cv::Rect(10, 88, 100, 24), cv::Scalar(220, 220, 220), cv::FILLED);
    const auto refined = platefindv1::refinecandidate(picture, cv::RotatedRect({59.5f, 99.5f}, {24, 100}, -90.0f), 9);
    ASSERT_TRUE(refined);
    EXPECT_FLOAT_EQ(refined->center.x, 60.5f);
    EXPECT_FLOAT_EQ(refined->center.y, 100.5f);
    EXPECT_FLOAT_EQ(std::max(refined->size.width, refined->size.height), 99.0f);
    EXPECT_FLOAT_EQ(std::min(refined->size.width, refined->size.height), 23.0f);
}

// OpenCV 4 reports angles in (0, 90] and odd values for degenerate point
// sets; every rule works on [-90, 0).
TEST(tolegacyangle, turnsintotheolderrange)
{
    struct row {
        cv::Size2f size;
        float angle;
        cv::Size2f wantsize;
        float wantangle;
    };
    const row rows[] = {
        {{10, 3}, 90.0f, {10, 3}, -90.0f},  {{5, 2}, 30.0f, {2, 5}, -60.0f},  {{24, 4}, 0.0f, {4, 24}, -90.0f},
        {{24, 4}, -0.0f, {4, 24}, -90.0f},  {{7, 0}, 180.0f, {0, 7}, -90.0f}, {{7, 0}, -135.0f, {0, 7}, -45.0f},
        {{8, 30}, -85.0f, {8, 30}, -85.0f}, {{6, 2}, -174.3f, {2, 6}, -84.3f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.angle);
        const cv::RotatedRect turned = platefind::tolegacyangle(cv::RotatedRect({3, 4}, r.size, r.angle));
        EXPECT_EQ(turned.size, r.wantsize);
        EXPECT_NEAR(turned.angle, r.wantangle, 1e-4);
        EXPECT_EQ(turned.center, cv::Point2f(3, 4));
    }
}

// The crop shows the plate lying, left to right, whichever side the
// rectangle calls its width: a plate whose left half is dark and right half
// light must come out dark on the left.
TEST(cropplate, theplatecomesoutlyingwithitsownorientation)
{
    struct row {
        float tilt;  // counter-clockwise on screen
        cv::RotatedRect refined;
        const char* why;
    };
    const row rows[] = {
        {3.0f, cv::RotatedRect({201, 101}, {120.4f, 25.6f}, -3.0f), "width the long side, ratio 4.70"},
        {-3.0f, cv::RotatedRect({201, 101}, {25.6f, 120.4f}, -87.0f), "width the short side, ratio 0.21"},
        {0.0f, cv::RotatedRect({201, 101}, {25.6f, 120.4f}, -90.0f), "level, reported standing"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        cv::Mat face(26, 120, CV_8UC3, cv::Scalar(230, 230, 230));
        face.colRange(0, 60) = cv::Scalar(40, 40, 40);
        cv::Mat picture(200, 400, CV_8UC3, cv::Scalar(120, 120, 120));
        cv::Mat turn = cv::getRotationMatrix2D({60.0f, 13.0f}, r.tilt, 1.0);
        turn.at<double>(0, 2) += 200 - 60;
        turn.at<double>(1, 2) += 100 - 13;
        cv::warpAffine(face, picture, turn, picture.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);

        const cv::Mat crop = platefindv1::cropplate(picture, r.refined);
        ASSERT_EQ(crop.size(), cv::Size(144, 33));
        ASSERT_EQ(crop.type(), CV_8UC1);
        const double left = cv::mean(crop(cv::Rect(10, 8, 50, 17)))[0];
        const double right = cv::mean(crop(cv::Rect(84, 8, 50, 17)))[0];
        EXPECT_LT(left + 100, right);
    }
}

TEST(cropplate, cornersbeyondthepicturecomeoutblack)
{
    // A light picture and a rectangle reaching past its top-left corner.
    const cv::Mat picture(100, 200, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat crop = platefindv1::cropplate(picture, cv::RotatedRect({20, 10}, {100, 30}, -20.0f));
    double darkest = 0, brightest = 0;
    cv::minMaxLoc(crop, &darkest, &brightest);
    EXPECT_EQ(darkest, 0);
    EXPECT_EQ(brightest, 255);
}

}  // namespace

namespace {

// The patch takes the rectangle's sides rounded to the nearest whole pixel,
// ties to even: 100.5 cuts as 100 does, 101.5 as 102, and a pixel more or
// less changes the crop.
TEST(cropplate, patchsidesroundtiestoeven)
{
    const cv::Mat picture = testhelpers::drawcar({400, 200}, {{{200, 100}, {110, 30}, 2.0f}}, 5);
    const auto crop = [&](float width) {
        return platefindv1::cropplate(picture, cv::RotatedRect({200.5f, 100.5f}, {width, 30.0f}, -2.0f));
    };
    const auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; };
    EXPECT_TRUE(same(crop(100.5f), crop(100.0f)));
    EXPECT_TRUE(same(crop(101.5f), crop(102.0f)));
    EXPECT_FALSE(same(crop(101.5f), crop(101.0f)));
    EXPECT_FALSE(same(crop(100.0f), crop(101.0f)));
}

}  // namespace
