/*
 * Checks the stages of the search one at a time on hand-made rectangles, outlines and small
 * pictures, roughly in the order a picture passes through them: scaling, tilt and join tests, area
 * window, penalties and ranking, cropping, binarising. Later tests build on the arithmetic of
 * earlier ones: the joining of outlines rests on the join limits, and the ranking on the shape and
 * colour penalties. Most tests walk a table of rows just inside, on and just outside a limit, and
 * trace each row's reason so that a failure names it. The tests share only constants and small
 * helpers, so they may run in any order.
 */
#include "platefindv2/stages.h"

#include "common/enginecommon.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

using platefindv2::outline;

// The mask size the search works at: 240 rows, 320 columns.
constexpr int rows = 240, columns = 320;

// The four corners of an upright box whose rectangle is w x h.
outline boxoutline(int x, int y, int w, int h)
{
    // The corners are pixel positions with both ends included, so the rectangle through them is w
    // x h while cv::boundingRect, which counts pixels, gives w + 1 by h + 1. boxoutline(50, 90,
    // 30, 20) spans columns 50 to 80, which is 31 pixels.
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

std::string describe(const cv::RotatedRect& r)
{
    std::ostringstream text;
    text << "centre " << r.center << ", size " << r.size << ", angle " << r.angle;
    return text.str();
}

// Compares exactly, without tolerance, and compares the description rather than the shape: the
// same rectangle with its sides exchanged and its angle 90 degrees off counts as different. That
// is what lets the normalising be tested with it.
void expectsamerect(const cv::RotatedRect& actual, const cv::RotatedRect& expected)
{
    EXPECT_EQ(actual.center, expected.center) << describe(actual);
    EXPECT_EQ(actual.size, expected.size) << describe(actual);
    EXPECT_EQ(actual.angle, expected.angle) << describe(actual);
}

// Scale factors: source pixels over scaled pixels, rounded once to float.
TEST(scalepicture, factorsandsize)
{
    struct row {
        cv::Size source;
        float sx, sy;
    };
    // Each axis has its own factor, so the picture's proportions may change: 2000 / 320 = 6.25 but
    // 1000 / 240 = 4.1666665. A factor below 1 means that the source is smaller than the working
    // size.
    const row cases[] = {
        {{320, 240}, 1.0f, 1.0f},
        {{2000, 1000}, 6.25f, 4.1666665f},   // squeezed, not cut
        {{100, 100}, 0.3125f, 0.41666666f},  // enlarged
        {{1024, 768}, 3.2f, 3.2f},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source);
        EXPECT_EQ(platefindv2::scalefactor(c.source.width, 320), c.sx);
        EXPECT_EQ(platefindv2::scalefactor(c.source.height, 240), c.sy);
        // An even colour stays the same under any averaging, so the pixel in the middle shows that
        // the channels keep their order without tying the test to one way of interpolating.
        const cv::Mat source(c.source, CV_8UC3, cv::Scalar(10, 120, 240));
        const cv::Mat scaled = platefindv2::scalepicture(source);
        EXPECT_EQ(scaled.size(), cv::Size(320, 240));
        EXPECT_EQ(scaled.type(), CV_8UC3);
        EXPECT_EQ(scaled.at<cv::Vec3b>(120, 160), cv::Vec3b(10, 120, 240));
    }
}

TEST(scalepicture, keepsapicturethatalreadyhasthesize)
{
    cv::Mat source(240, 320, CV_8UC3);
    // Random pixels, 0 to 255 as the upper bound is excluded, would show the slightest smoothing
    // or shift, which an even picture would hide.
    cv::randu(source, 0, 256);
    const cv::Mat scaled = platefindv2::scalepicture(source);
    // The norm is the largest difference of any one channel value, so 0 means that every byte is
    // the same.
    EXPECT_EQ(cv::norm(scaled, source, cv::NORM_INF), 0.0);
}

// The tilt test on fitted angles in [-90, 0): within 10 degrees of level or
// of upright, both bounds strict.
TEST(passestilttest, bounds)
{
    struct row {
        float angle;
        bool kept;
    };
    // Both limits are tested from either side: -10 and -80 are themselves refused, while -9.99 and
    // -80.01 pass. -90 is an upright side and passes as well.
    const row cases[] = {
        {-0.5f, true},  {-9.99f, true},  {-10.0f, false}, {-30.0f, false},  {-45.0f, false},
        {-80.0f, false}, {-80.01f, true}, {-85.0f, true},  {-90.0f, true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        EXPECT_EQ(platefindv2::passestilttest(cv::RotatedRect({50, 50}, {8, 30}, c.angle)), c.kept);
    }
}

TEST(normalisecandidate, turnsthewidthtowardshorizontal)
{
    struct row {
        cv::RotatedRect in, out;
        const char* why;
    };
    // Two steps show in the rows. An angle above 45 in size exchanges width and height and loses
    // 90; if the result is then above 90 in size, 180 is added. So -90 becomes -180 and then 0,
    // with 0 x 7 turned into 7 x 0, while 135 becomes 45 and needs no second step. The centre
    // stays where it is.
    const row cases[] = {
        {{{5, 6}, {8, 30}, -85.0f}, {{5, 6}, {30, 8}, 5.0f}, "-85 - 90 = -175, plus 180"},
        {{{5, 6}, {30, 8}, -5.0f}, {{5, 6}, {30, 8}, -5.0f}, "already near level"},
        {{{5, 6}, {30, 8}, -45.0f}, {{5, 6}, {30, 8}, -45.0f}, "|angle| 45 is not above 45"},
        {{{5, 6}, {0, 7}, -90.0f}, {{5, 6}, {7, 0}, 0.0f}, "a line of points standing upright"},
        {{{5, 6}, {8, 30}, 135.0f}, {{5, 6}, {30, 8}, 45.0f}, "beyond the usual range: only step 1"},
        {{{5, 6}, {8, 30}, 180.0f}, {{5, 6}, {30, 8}, 90.0f}, "90 is not above 90"},
        {{{5, 6}, {8, 30}, -100.0f}, {{5, 6}, {30, 8}, -10.0f}, "-190 plus 180"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        expectsamerect(platefindv2::normalisecandidate(c.in), c.out);
    }
}

// Join tests at 320 x 240: the candidate c is always 30 x 20 at (100, 100).
TEST(jointests, limits)
{
    // The candidate covers x from 85 to 115 and y from 90 to 110; the gaps in the rows are
    // measured from these sides.
    const cv::RotatedRect c({100, 100}, {30, 20}, 0.0f);
    // Every ordered comparison with NaN is false, so a join that requires each difference to be
    // below its limit is refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        cv::RotatedRect r;
        bool horizontal, vertical;
        const char* why;
    };
    // First row traced: the left side of the other box is 140 - 15 = 125, 10 from the candidate's
    // right side at 115; the heights differ by 2, below 42 / 15 = 2.8; the centres are 3 apart,
    // below 4. The gap counts by its size, so an overlap of 5 joins and one of 16 does not.
    const row cases[] = {
        // Side by side: limits rows / 50 = 4, heights within sum / 15, gap 16.
        {{{140, 103}, {30, 22}, 2.0f}, true, false, "3 px apart, heights 20 and 22, angles 0 and 2, sides 10 apart"},
        {{{146, 103}, {30, 22}, 2.0f}, false, false, "facing sides exactly 16 apart"},
        {{{145.9f, 103}, {30, 22}, 2.0f}, true, false, "facing sides 15.9 apart"},
        {{{140, 104}, {30, 20}, 0.0f}, false, false, "centres exactly 4 apart vertically"},
        {{{140, 100}, {30, 20}, 5.0f}, false, false, "angles exactly 5 apart"},
        {{{140, 100}, {30, 20}, -4.9f}, true, false, "angles 4.9 apart"},
        {{{140, 100}, {30, 25}, 0.0f}, false, false, "heights 20 and 25: 5 is not below 45 / 15 = 3"},
        {{{125, 100}, {30, 20}, 0.0f}, true, false, "overlapping by 5"},
        {{{114, 100}, {30, 20}, 0.0f}, false, false, "overlapping by exactly 16"},
        // One above the other: limits columns / 50 = 6, widths within sum / 10, gap 16.
        {{{103, 130}, {32, 20}, 0.0f}, false, true, "3 px apart, widths 30 and 32, sides 10 apart"},
        {{{106, 130}, {30, 20}, 0.0f}, false, false, "centres exactly 6 apart horizontally"},
        {{{100, 136}, {30, 20}, 0.0f}, false, false, "facing sides exactly 16 apart"},
        {{{100, 130}, {37, 20}, 0.0f}, false, false, "widths 30 and 37: 7 is not below 67 / 10"},
        {{{100, 130}, {36, 20}, 0.0f}, false, true, "widths 30 and 36: 6 is below 66 / 10"},
        {{{100, 130}, {30, 20}, 5.0f}, false, false, "angles exactly 5 apart"},
        // Degenerate and undefined values never join.
        {{{100, 100}, {0, 0}, 0.0f}, false, false, "a one-pixel blob at the candidate's centre"},
        {{{140, 100}, {30, 20}, nan}, false, false, "an undefined angle"},
        {{{nan, 100}, {30, 20}, 0.0f}, false, false, "an undefined centre"},
    };
    for (const row& t : cases) {
        SCOPED_TRACE(t.why);
        // Both tests run on every row, so a pair that joins in one direction is also shown to be
        // refused in the other.
        EXPECT_EQ(platefindv2::horizontaljointest(c, t.r, rows, columns), t.horizontal);
        EXPECT_EQ(platefindv2::verticaljointest(c, t.r, rows, columns), t.vertical);
    }
}

// Two equal dots differ in nothing, yet they must not join: their size difference 0 is not below
// the limit, which is a share of the summed sizes and so 0 too.
TEST(jointests, zerosizedcandidatejoinsnothing)
{
    const cv::RotatedRect dot({100, 100}, {0, 0}, 0.0f);
    EXPECT_FALSE(platefindv2::horizontaljointest(dot, dot, rows, columns));
    EXPECT_FALSE(platefindv2::verticaljointest(dot, dot, rows, columns));
}

// The limits are integer fractions of the mask's size.
TEST(jointests, limitsfollowthemasksize)
{
    const cv::RotatedRect c({100, 100}, {30, 20}, 0.0f);
    const cv::RotatedRect r({170, 108}, {30, 20}, 0.0f);  // 8 lower, sides 40 apart
    // Here two limits refuse the pair: 8 is not below 240 / 50 = 4, and 40 is not below 320 / 20 =
    // 16. The larger masks below lift them one after the other. The mask's size is passed as rows,
    // then columns.
    EXPECT_FALSE(platefindv2::horizontaljointest(c, r, rows, columns));
    // At 640 x 480: rows / 50 = 9 and columns / 20 = 32, still too far apart.
    EXPECT_FALSE(platefindv2::horizontaljointest(c, r, 480, 640));
    // At 1000 x 450: rows / 50 = 9 and columns / 20 = 50.
    EXPECT_TRUE(platefindv2::horizontaljointest(c, r, 450, 1000));
    // columns / 50 truncated: 349 / 50 = 6, so 6 apart fails; 350 / 50 = 7 passes.
    const cv::RotatedRect below({106, 130}, {30, 20}, 0.0f);
    // The whole-number division decides this case: 349 / 50 taken as 6.98 would let a distance of
    // 6 pass.
    EXPECT_FALSE(platefindv2::verticaljointest(c, below, rows, 349));
    EXPECT_TRUE(platefindv2::verticaljointest(c, below, rows, 350));
}

// The join scan of one new outline against the candidates before it.
TEST(addoutline, joinsaneighbouronthesameline)
{
    struct row {
        int secondx;  // left side of the second box; the first ends at 80
        std::size_t candidates;
        const char* why;
    };
    // The second box is 3 lower at its centre and 2 taller, both within the limits for boxes side
    // by side, so the gap alone decides between the rows.
    const row cases[] = {
        {90, 1, "facing sides 10 apart: joined"},
        {96, 2, "facing sides exactly 16 apart: not joined"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<platefindv2::candidate> candidates;
        // The first outline meets an empty list and becomes a candidate of its own; the second is
        // then compared with it.
        platefindv2::addoutline(candidates, boxoutline(50, 90, 30, 20), rows, columns);
        platefindv2::addoutline(candidates, boxoutline(c.secondx, 92, 30, 22), rows, columns);
        ASSERT_EQ(candidates.size(), c.candidates);
        if (c.candidates == 1) {
            // Refitted over both boxes' corners (a slightly turned rectangle).
            EXPECT_EQ(candidates[0].points.size(), 8u);
            // Columns 50 to 120 and rows 90 to 114, both ends counted, make 71 x 25.
            EXPECT_EQ(cv::boundingRect(candidates[0].points), cv::Rect(50, 90, 71, 25));
        } else {
            // An outline that joins nothing is appended with its own fit: columns 96 to 126 and
            // rows 92 to 114 give the centre (111, 103).
            expectsamerect(candidates[1].rectangle, cv::RotatedRect({111, 103}, {30, 22}, 0.0f));
        }
        // The rule for every candidate, joined or not: its rectangle is the normalised fit of all
        // the points it holds. A join that added points without fitting again would break it.
        for (const platefindv2::candidate& one : candidates)
            expectsamerect(one.rectangle, platefindv2::normalisecandidate(platefind::fitrectangle(one.points)));
    }
}

TEST(addoutline, firstmatchingcandidatewins)
{
    std::vector<platefindv2::candidate> candidates;
    platefindv2::addoutline(candidates, boxoutline(0, 100, 20, 20), rows, columns);    // 0
    platefindv2::addoutline(candidates, boxoutline(200, 10, 20, 20), rows, columns);   // 1, far off
    // The facing sides at 20 and 50 are 30 apart, beyond the limit of 16, so candidates 0 and 2
    // start out separate.
    platefindv2::addoutline(candidates, boxoutline(50, 100, 20, 20), rows, columns);   // 2, 30 from 0
    ASSERT_EQ(candidates.size(), 3u);
    // 10 from candidate 0 and 10 from candidate 2: only candidate 0 takes it.
    platefindv2::addoutline(candidates, boxoutline(30, 100, 10, 20), rows, columns);
    ASSERT_EQ(candidates.size(), 3u);
    // The joined points span columns 0 to 40, hence the centre x of 20 and the width of 40.
    // Candidate 2, which would have matched too, keeps its rectangle and its four points.
    expectsamerect(candidates[0].rectangle, cv::RotatedRect({20, 110}, {40, 20}, 0.0f));
    EXPECT_EQ(candidates[0].points.size(), 8u);
    expectsamerect(candidates[2].rectangle, cv::RotatedRect({60, 110}, {20, 20}, 0.0f));
    EXPECT_EQ(candidates[2].points, boxoutline(50, 100, 20, 20));
    // Candidates 0 and 2 now overlap, but two earlier candidates are never
    // compared again.
}

TEST(addoutline, joinsaneighbourinthesamecolumn)
{
    std::vector<platefindv2::candidate> candidates;
    platefindv2::addoutline(candidates, boxoutline(100, 20, 30, 20), rows, columns);
    // The centres are 2 apart horizontally, below 6, the widths are equal and the facing sides 10
    // apart, so the vertical test joins them. The horizontal test cannot, with centres 30 apart
    // vertically.
    platefindv2::addoutline(candidates, boxoutline(102, 50, 30, 20), rows, columns);
    ASSERT_EQ(candidates.size(), 1u);
    expectsamerect(candidates[0].rectangle,
                   platefindv2::normalisecandidate(platefind::fitrectangle(candidates[0].points)));
    EXPECT_EQ(cv::boundingRect(candidates[0].points), cv::Rect(100, 20, 33, 51));
}

TEST(addoutline, dropsatiltedoutline)
{
    std::vector<platefindv2::candidate> candidates;
    cv::Point2f corners[4];
    cv::RotatedRect({100, 100}, {60, 10}, 30.0f).points(corners);
    // Turning the corners into whole pixels shifts the fitted angle a little, but at about 30
    // degrees it stays far from both level and upright.
    const outline tilted(corners, corners + 4);
    platefindv2::addoutline(candidates, tilted, rows, columns);
    EXPECT_TRUE(candidates.empty());
}

// The area window at 240 x 320: strictly between 537.6 and 4224 pixels.
TEST(filterbyarea, bounds)
{
    struct row {
        float width, height;
        bool kept;
    };
    // Both bounds are shares of the mask's area: 240 x 320 = 76800, of which 0.7 percent is 537.6
    // and 5.5 percent is 4224. An area equal to the upper bound is already out.
    const row cases[] = {
        {66.0f, 64.0f, false},  // exactly 4224
        {66.0f, 63.9f, true},
        {25.0f, 21.5f, false},  // 537.5
        {134.5f, 4.0f, true},   // 538
        {0.0f, 0.0f, false},    // a one-pixel blob
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // The outline is the same 3 x 4 box in every row, far below the window, so the kept rows
        // show that the area comes from the rectangle and not from the points.
        std::vector<platefindv2::candidate> candidates{
            {cv::RotatedRect({100, 100}, {c.width, c.height}, 0.0f), boxoutline(1, 2, 3, 4)}};
        platefindv2::filterbyarea(candidates, rows, columns);
        EXPECT_EQ(candidates.size(), c.kept ? 1u : 0u);
    }
}

TEST(filterbyarea, retestsanindexafteraremoval)
{
    // Areas: 100 (out), 5000 (out), 1000 (in), 200 (out), 2000 (in).
    const float widths[] = {10, 100, 50, 20, 100};
    // The first two areas are both out and lie next to each other. Removing 100 moves 5000 to
    // index 0, so a loop that went on to index 1 would miss it; the same holds for 2000 after 200
    // is removed.
    const float heights[] = {10, 50, 20, 10, 20};
    std::vector<platefindv2::candidate> candidates;
    // The centre's x holds the original index, which tells after the removals which candidates are
    // left and in what order.
    for (int i = 0; i < 5; ++i)
        candidates.push_back({cv::RotatedRect(cv::Point2f(static_cast<float>(i), 0),
                                              cv::Size2f(widths[i], heights[i]), 0.0f),
                              boxoutline(i, i, 1, 1)});
    platefindv2::filterbyarea(candidates, rows, columns);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].rectangle.center.x, 2.0f);
    EXPECT_EQ(candidates[1].rectangle.center.x, 4.0f);
    EXPECT_EQ(candidates[0].points, boxoutline(2, 2, 1, 1));
    EXPECT_EQ(candidates[1].points, boxoutline(4, 4, 1, 1));
}

TEST(filterbyarea, windowfollowsthemasksize)
{
    // 480 x 640: between 2150.4 and 16896.
    std::vector<platefindv2::candidate> candidates{{cv::RotatedRect({0, 0}, {100, 20}, 0.0f), boxoutline(0, 0, 1, 1)},
                                                   {cv::RotatedRect({1, 0}, {110, 20}, 0.0f), boxoutline(1, 1, 1, 1)}};
    // 100 x 20 = 2000 falls below the lower bound and 110 x 20 = 2200 lies above it. With the
    // window of a 240 x 320 mask both would stay.
    platefindv2::filterbyarea(candidates, 480, 640);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].rectangle.center.x, 1.0f);
    EXPECT_EQ(candidates[0].points, boxoutline(1, 1, 1, 1));
}

TEST(shapepenalty, heightoverwidth)
{
    struct row {
        float width, height, penalty;
        const char* why;
    };
    // With r as height over width, the penalty is 16 / r² below 4, 1 from 4 to 9, and r - 8 above
    // 9, so the pieces meet at 1 on both limits. A level box pays heavily: r = 0.2 gives 16 / 0.04
    // = 400.
    const row cases[] = {
        {10, 40, 1.0f, "r = 4 exactly"},
        {10, 90, 1.0f, "r = 9 exactly: 9 - 8"},
        {10, 20, 4.0f, "r = 2: 16 / 4"},
        {10, 120, 4.0f, "r = 12: 12 - 8"},
        {10, 60, 1.0f, "r = 6"},
        {100, 20, 400.0f, "a level box: r = 0.2"},
        {20, 100, 1.0f, "an upright box: r = 5"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platefindv2::shapepenalty(cv::RotatedRect({0, 0}, {c.width, c.height}, 0.0f)), c.penalty);
    }
}

TEST(huedistance, aroundthecircle)
{
    struct row {
        double hue, distance;
    };
    // Hues run from 0 to 179 and close into a circle of 180; the distance is the shorter way round
    // to 27. For 179 the direct way is 152 and the other 180 - 152 = 28. No distance exceeds 90,
    // the one at 117.
    const row cases[] = {{117, 90}, {0, 27}, {179, 28}, {27, 0}, {116, 89}, {90, 63}, {150, 57}};
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << "hue " << c.hue);
        EXPECT_DOUBLE_EQ(platefindv2::huedistance(c.hue), c.distance);
    }
}

TEST(colourdistance, cappedbysaturation)
{
    struct row {
        double hue, saturation;
        float distance;
        const char* why;
    };
    // The result is the smaller of the hue distance and S / 5, so a pale colour, whose hue means
    // little, counts for little. As S ends at 255, the result cannot pass 51.
    const row cases[] = {
        {27, 200, 0.0f, "the plate hue"},
        {90, 200, 40.0f, "S / 5 = 40 below the hue distance 63"},
        {90, 0, 0.0f, "no saturation: whatever the hue"},
        {0, 255, 27.0f, "hue distance 27 below S / 5 = 51"},
        {117, 255, 51.0f, "the largest colour distance"},
        {179, 100, 20.0f, "S / 5 = 20 below 28"},
        {40, 65, 13.0f, "equal: the hue distance"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platefindv2::colourdistance(c.hue, c.saturation), c.distance);
    }
}

// The exchange procedure, not a stable sort: A, B, C with 2, 2, 1 end as C, B, A.
TEST(orderbypenalty, exchangeprocedure)
{
    struct row {
        std::vector<float> penalties;
        std::vector<float> order;  // the original indices, as candidates' centre x
    };
    // In the first row the 1 changes places with the first 2, which so lands behind the second
    // one; a stable sort would give 2, 0, 1. The empty row shows that having no candidates is
    // allowed.
    const row cases[] = {
        {{2, 2, 1}, {2, 1, 0}},
        {{1, 2, 3}, {0, 1, 2}},
        {{3, 1, 2, 1}, {1, 3, 2, 0}},
        {{}, {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.penalties));
        std::vector<float> penalties = c.penalties;
        std::vector<platefindv2::candidate> candidates;
        for (std::size_t i = 0; i < penalties.size(); ++i)
            candidates.push_back({cv::RotatedRect(cv::Point2f(static_cast<float>(i), 0), cv::Size2f(1, 1), 0.0f),
                                  boxoutline(static_cast<int>(i), 0, 1, 1)});
        platefindv2::orderbypenalty(penalties, candidates);
        ASSERT_EQ(candidates.size(), c.order.size());
        for (std::size_t k = 0; k < c.order.size(); ++k) {
            EXPECT_EQ(candidates[k].rectangle.center.x, c.order[k]) << "rank " << k;
            EXPECT_EQ(candidates[k].points, boxoutline(static_cast<int>(c.order[k]), 0, 1, 1)) << "rank " << k;
            // The penalties are exchanged along with the candidates: each rank must still hold the
            // penalty its candidate came with, or the two lists would no longer match.
            EXPECT_EQ(penalties[k], c.penalties[static_cast<std::size_t>(c.order[k])]) << "rank " << k;
        }
    }
}

// Ranking on a picture: shape penalty times (colour distance + 1), the
// colour measured over each outline's bounding box.
TEST(rankcandidates, shapeandcolour)
{
    // Grey has saturation 0 and so colour distance 0, which leaves the shape penalty as it is.
    // Saturated blue reaches the cap of 51 and multiplies it by 52.
    cv::Mat scaled(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
    scaled(cv::Rect(160, 0, 160, 240)).setTo(cv::Scalar(255, 0, 0));  // saturated blue on the right
    struct row {
        cv::RotatedRect first, second;
        outline firstoutline, secondoutline;
        bool exchanged;
        const char* why;
    };
    // Each outline lies wholly on one side of column 160, so no measured colour mixes the two
    // halves. In the last row a good shape in the wrong colour, 1 x 52, still comes before a level
    // box in grey, 400 x 1.
    const row cases[] = {
        {{{50, 50}, {100, 20}, 0.0f}, {{50, 150}, {20, 100}, 0.0f}, boxoutline(0, 40, 100, 20),
         boxoutline(40, 100, 20, 100), true, "both grey: shape penalties 400 and 1"},
        {{{200, 50}, {20, 100}, 0.0f}, {{50, 50}, {20, 100}, 0.0f}, boxoutline(190, 0, 20, 100),
         boxoutline(40, 0, 20, 100), true, "the same shape: blue (51 + 1) after grey (0 + 1)"},
        {{{50, 50}, {20, 100}, 0.0f}, {{200, 50}, {20, 100}, 0.0f}, boxoutline(40, 0, 20, 100),
         boxoutline(190, 0, 20, 100), false, "grey already first"},
        {{{200, 50}, {20, 100}, 0.0f}, {{50, 50}, {100, 20}, 0.0f}, boxoutline(190, 0, 20, 100),
         boxoutline(0, 40, 100, 20), false, "blue upright (52) before grey level (400)"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<platefindv2::candidate> candidates{{c.first, c.firstoutline}, {c.second, c.secondoutline}};
        platefindv2::rankcandidates(candidates, scaled);
        ASSERT_EQ(candidates.size(), 2u);
        expectsamerect(candidates[0].rectangle, c.exchanged ? c.second : c.first);
        // The outlines must move with their rectangles, since the crops are cut from the outlines.
        EXPECT_EQ(candidates[0].points, c.exchanged ? c.secondoutline : c.firstoutline);
        EXPECT_EQ(candidates[1].points, c.exchanged ? c.firstoutline : c.secondoutline);
    }
}

TEST(croprectangle, marginscaleandclamps)
{
    struct row {
        cv::Rect box;
        cv::Size source;
        cv::Rect crop;
        const char* why;
    };
    // The margin m is 3 percent of width plus height: 75 gives 2.25. First row traced: the left
    // side (100 - 2.25) x 2 = 195.5 becomes 196, the right side (160 + 2.25) x 2 = 324.5 becomes
    // 325, so the width is 129. Ends are rounded up too, then kept to the source's size less 1: in
    // the third row 495 + 144 = 639.
    const row cases[] = {
        {{100, 50, 60, 15}, {640, 480}, {196, 96, 129, 39}, "m = 2.25, starts rounded up"},
        {{0, 200, 80, 40}, {640, 480}, {0, 393, 168, 86}, "left at 0; bottom 488 kept to 479"},
        {{250, 5, 70, 20}, {640, 480}, {495, 5, 144, 51}, "right 646 kept to 639"},
        {{3, 100, 60, 40}, {640, 480}, {0, 194, 132, 92}, "x - m exactly 0: the crop starts at column 0"},
        {{100, 50, 60, 15}, {1024, 768}, {313, 153, 207, 63}, "scale factors 3.2 in single precision"},
        {{100, 50, 60, 15}, {320, 240}, {98, 48, 65, 20}, "scale factors 1"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const float sx = platefindv2::scalefactor(c.source.width, 320);
        const float sy = platefindv2::scalefactor(c.source.height, 240);
        EXPECT_EQ(platefindv2::croprectangle(c.box, c.source, sx, sy), c.crop);
    }
}

TEST(extractcrops, deepcopiesinoutlineorder)
{
    cv::Mat source(480, 640, CV_8UC3);
    cv::randu(source, 0, 256);
    // Bounding boxes (100, 50, 60, 15) and (250, 5, 70, 20).
    const std::vector<platefindv2::candidate> candidates{{{}, boxoutline(100, 50, 59, 14)},
                                                         {{}, boxoutline(250, 5, 69, 19)}};
    // The candidates' rectangles are left empty because the crop comes from the outline's bounding
    // box alone. The factors of 2 are those of a 640 x 480 source.
    const std::vector<platefindv2::crop> crops = platefindv2::extractcrops(candidates, source, 2.0f, 2.0f);
    ASSERT_EQ(crops.size(), 2u);
    const cv::Rect expected[] = {{196, 96, 129, 39}, {495, 5, 144, 51}};
    // The reference copy has to be taken before the source is blanked; a crop that still pointed
    // into the source would turn black and differ from it.
    const cv::Mat original = source.clone();
    source.setTo(cv::Scalar::all(0));  // the crops share no pixels with it
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "crop " << k);
        EXPECT_EQ(crops[k].position, expected[k]);
        ASSERT_EQ(crops[k].picture.size(), expected[k].size());
        EXPECT_EQ(crops[k].picture.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(crops[k].picture, original(expected[k]), cv::NORM_INF), 0.0);
    }
}

TEST(extractcrops, reversedrangeinatinypictureraises)
{
    // 8 x 4 source: sx = 0.025, sy = 1 / 60. A box in the bottom rows starts
    // below the last row once scaled (top 4), while the bottom is kept to 3.
    const cv::Mat source(4, 8, CV_8UC3, cv::Scalar::all(90));
    // The bounding box is 41 x 40, so m = 2.43 and the top is (200 - 2.43) / 60 = 3.29, rounded up
    // to 4. The columns come out as 3 to 4, a valid range, so only the rows are reversed.
    const std::vector<platefindv2::candidate> candidates{{{}, boxoutline(100, 200, 40, 39)}};
    try {
        platefindv2::extractcrops(candidates, source, platefindv2::scalefactor(8, 320),
                                  platefindv2::scalefactor(4, 240));
        ADD_FAILURE() << "no error for rows 4 to 3";
    } catch (const cv::Exception& e) {
        // The text of the failed condition is checked so that a different library error cannot
        // pass for this one.
        EXPECT_NE(std::string(e.what()).find("_rowRange.start <= _rowRange.end"), std::string::npos) << e.what();
    }
}

// Otsu on the value plane (the largest of B, G, R): of two levels, the
// brighter becomes 255 and the darker 0, wherever they lie against 100.
TEST(binarisecrop, twolevels)
{
    struct row {
        cv::Scalar dark, bright;
        const char* why;
    };
    // A fixed level of 100 would make the first row all black and the second all white. In the
    // last row the red's grey value is about 60, below the 90 around it, so only the value plane
    // makes the red band the bright one.
    const row cases[] = {
        {cv::Scalar::all(40), cv::Scalar::all(90), "both below 100"},
        {cv::Scalar::all(150), cv::Scalar::all(220), "both above 100"},
        {cv::Scalar::all(60), cv::Scalar::all(180), "on both sides of 100"},
        {cv::Scalar(90, 90, 90), cv::Scalar(0, 0, 200), "red: value 200 although its grey is darker"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        cv::Mat crop(30, 90, CV_8UC3, c.dark);
        crop(cv::Rect(0, 10, 90, 10)).setTo(c.bright);
        const cv::Mat binarised = platefindv2::binarisecrop(crop);
        ASSERT_EQ(binarised.type(), CV_8UC1);
        ASSERT_EQ(binarised.size(), crop.size());
        // The band is 90 x 10 = 900 pixels. The same count over the whole picture and within the
        // band means that it is white throughout and nothing outside it is.
        EXPECT_EQ(cv::countNonZero(binarised), 900);
        EXPECT_EQ(cv::countNonZero(binarised(cv::Rect(0, 10, 90, 10))), 900);
    }
}

TEST(binarisecrop, onlyblackandwhite)
{
    cv::Mat crop(47, 133, CV_8UC3);
    // Noise spread widely around a different mean in each channel fills many levels, unlike the
    // two-level crops above, so a value left between black and white would show up in the sum.
    cv::randn(crop, cv::Scalar(120, 100, 140), cv::Scalar(50, 40, 60));
    const cv::Mat binarised = platefindv2::binarisecrop(crop);
    ASSERT_EQ(binarised.type(), CV_8UC1);
    const int black = cv::countNonZero(binarised == 0);
    const int white = cv::countNonZero(binarised == 255);
    EXPECT_EQ(black + white, 47 * 133);
    // Both colours must occur: a threshold outside the range of the values would pass the sum
    // above with a crop of one colour.
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
}

}  // namespace
