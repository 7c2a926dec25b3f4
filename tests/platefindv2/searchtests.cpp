#include "platefindv2/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Separate white regions of a mask, 8-connected.
int regions(const cv::Mat& mask)
{
    cv::Mat labels;
    return cv::connectedComponents(mask, labels) - 1;
}

void expectonlyblackandwhite(const cv::Mat& mask)
{
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(mask.size(), cv::Size(320, 240));
    EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), 320 * 240);
}

// Thin white vertical lines on black, `spacing` apart, in a 320 x 240 picture.
void drawlines(cv::Mat& picture, int left, int right, int top, int bottom, int spacing)
{
    for (int x = left; x <= right; x += spacing)
        picture(cv::Range(top, bottom + 1), cv::Range(x, x + 1)).setTo(cv::Scalar::all(255));
}

// A grey step of `contrast` levels: its two columns of gradient 4 x contrast
// are edges only above the fixed level 175 (an automatic level would find
// them at any contrast).
TEST(buildedgemask, fixedlevel)
{
    struct row {
        int contrast, edgepixels;
    };
    const row cases[] = {{43, 0}, {44, 2 * 240}, {150, 2 * 240}};
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << "contrast " << c.contrast);
        cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar::all(60));
        scaled.colRange(160, 320).setTo(cv::Scalar::all(60 + c.contrast));
        const cv::Mat mask = platefindv2::buildedgemask(scaled);
        expectonlyblackandwhite(mask);
        EXPECT_EQ(cv::countNonZero(mask), c.edgepixels);
        EXPECT_EQ(cv::countNonZero(mask.colRange(159, 161)), c.edgepixels);
    }
}

// A step in one row only: the rows above and below it get a gradient of
// exactly 175 (the step's weight 1 in the derivative), which is not above the
// level; the row itself (weight 2) is.
TEST(buildedgemask, levelitselfisnotanedge)
{
    cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar::all(40));
    scaled(cv::Range(120, 121), cv::Range(160, 320)).setTo(cv::Scalar::all(40 + 175));
    const cv::Mat mask = platefindv2::buildedgemask(scaled);
    expectonlyblackandwhite(mask);
    EXPECT_EQ(cv::countNonZero(mask), 2);
    EXPECT_EQ(cv::countNonZero(mask.row(120).colRange(159, 161)), 2);
}

// The closing element at 320 x 240 is 15 columns by 5 rows: it bridges up to
// 14 dark columns between edges, and up to 4 dark rows.
TEST(buildedgemask, closingelement)
{
    struct row {
        int secondline;  // column of a second line beside one at column 100
        int regions;
    };
    // The edges of a one-pixel line at x lie in columns x - 1 and x + 1.
    const row acrosscases[] = {{117, 1}, {118, 2}};
    for (const row& c : acrosscases) {
        SCOPED_TRACE(testing::Message() << "lines at 100 and " << c.secondline);
        cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar::all(0));
        drawlines(scaled, 100, 100, 60, 179, 1);
        drawlines(scaled, c.secondline, c.secondline, 60, 179, 1);
        EXPECT_EQ(regions(platefindv2::buildedgemask(scaled)), c.regions);
    }
    // A line broken by `gap` rows: its edges reach one row beyond each end.
    const row downcases[] = {{6, 1}, {7, 2}};
    for (const row& c : downcases) {
        SCOPED_TRACE(testing::Message() << "a gap of " << c.secondline << " rows");
        cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar::all(0));
        drawlines(scaled, 100, 100, 20, 99, 1);
        drawlines(scaled, 100, 100, 100 + c.secondline, 179, 1);
        EXPECT_EQ(regions(platefindv2::buildedgemask(scaled)), c.regions);
    }
}

TEST(findedgecandidates, evenpicturehasnooutline)
{
    const cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar(30, 140, 200));
    const platefindv2::edgecandidates found = platefindv2::findedgecandidates(scaled);
    EXPECT_EQ(found.edgemask.size(), cv::Size(320, 240));
    EXPECT_EQ(cv::countNonZero(found.edgemask), 0);
    EXPECT_TRUE(found.candidates.empty());
}

// Two blocks of strokes one above the other, separate regions of the mask.
TEST(findedgecandidates, joinsstackedregions)
{
    struct row {
        int secondtop;
        std::size_t candidates;
        const char* why;
    };
    const row cases[] = {
        {80, 1, "mask rows 49-70 and 79-100: sides 9 apart, joined"},
        {86, 1, "sides 15 apart, joined"},
        {87, 2, "sides exactly 16 apart, not joined"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar::all(0));
        drawlines(scaled, 100, 140, 50, 69, 4);
        drawlines(scaled, 100, 140, c.secondtop, c.secondtop + 19, 4);
        const platefindv2::edgecandidates found = platefindv2::findedgecandidates(scaled);
        EXPECT_EQ(regions(found.edgemask), 2);
        ASSERT_EQ(found.candidates.size(), c.candidates);
        // Each block's mask reaches one row beyond its strokes, one column
        // beyond its outer strokes.
        const cv::Rect both(cv::Point(99, 49), cv::Point(142, c.secondtop + 21));
        const int height = c.candidates == 1 ? both.height : 22;
        cv::Rect covered;
        for (const platefindv2::candidate& one : found.candidates) {
            EXPECT_EQ(cv::boundingRect(one.points).height, height);
            covered |= cv::boundingRect(one.points);
        }
        EXPECT_EQ(covered, both);
    }
}

// On a drawn car: every candidate is the normalised fit of its outline, lies
// within 10 degrees of level, and one covers the plate.
TEST(findedgecandidates, candidatesfittheiroutlines)
{
    const testhelpers::drawnplate plate{{320, 300}, {200, 44}, 3.0f};
    const cv::Mat scaled = platefindv2::scalepicture(testhelpers::drawcar({640, 480}, {plate}));
    const platefindv2::edgecandidates found = platefindv2::findedgecandidates(scaled);

    EXPECT_EQ(cv::norm(found.edgemask, platefindv2::buildedgemask(scaled), cv::NORM_INF), 0.0);
    bool covered = false;
    for (std::size_t k = 0; k < found.candidates.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "candidate " << k);
        const cv::RotatedRect& rectangle = found.candidates[k].rectangle;
        const cv::RotatedRect refit =
            platefindv2::normalisecandidate(platefind::fitrectangle(found.candidates[k].points));
        EXPECT_EQ(rectangle.center, refit.center);
        EXPECT_EQ(rectangle.size, refit.size);
        EXPECT_EQ(rectangle.angle, refit.angle);
        EXPECT_GT(rectangle.angle, -10.0f);
        EXPECT_LT(rectangle.angle, 10.0f);
        // The plate is 100 x 22 at (160, 150) in the scaled picture.
        const cv::Rect box = cv::boundingRect(found.candidates[k].points);
        covered = covered || (box.contains({110, 140}) && box.contains({210, 160}));
    }
    EXPECT_TRUE(covered);
}

}  // namespace
