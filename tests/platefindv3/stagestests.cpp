// The stages around variant 3's network, each on inputs made here: scaling
// and the input blob, decoding the output, suppression, crop rectangles and
// the crops.
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using platefindv3::scoredbox;

// Hand-made inputs with worked-out results check each stage alone, so no network runs here and the
// tests depend on no order among themselves. Most tests walk a table of rows and name the current
// row in a trace, so a failure points to its case. For the decoding tests, output builds a fake
// network result, findpeaks turns it into scored boxes, and scores reduces those to a list that
// shows count and order in one comparison. Crops are compared with pixels cut from the same photo.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The float just below a threshold.
float below(float threshold)
{
    // Steps towards zero, so this is the next lower float just for a positive threshold; from a
    // negative one it would step up.
    return std::nextafter(threshold, 0.0f);
}

// The long side becomes 640, or half of itself past 1280.
TEST(networkscale, thelongsidebecomes640orhalf)
{
    struct row {
        cv::Size photo;
        double scale;
    };
    // The half is a whole number of pixels: 1281 gives 640, not 640.5, hence 640 / 1281 and not
    // 0.5, while 1300 gives 650 and exactly 0.5. In 100 x 1000 the height is the long side, so the
    // scale is 640 / 1000. Small photos are enlarged without a limit, down to a single pixel.
    const row cases[] = {
        {{640, 480}, 1.0},   {{1280, 960}, 0.5},         {{320, 240}, 2.0},  {{480, 640}, 1.0},
        {{100, 1000}, 0.64}, {{1281, 10}, 640.0 / 1281}, {{1300, 1000}, 0.5}, {{4000, 3000}, 0.5},
        {{1, 1}, 640.0},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photo);
        EXPECT_DOUBLE_EQ(platefindv3::networkscale(c.photo), c.scale);
    }
}

// Shrinking to half or less averages areas, the rest interpolates; each side
// is rounded and keeps at least one pixel.
TEST(scalephoto, onefactorbothsides)
{
    struct row {
        cv::Size photo;
        cv::Size scaled;
        int interpolation;
    };
    // Worked sizes: 333 x 0.64 = 213.12 gives 213, and 2 x 640 / 1100 = 1.16 gives 1. In 5000 x 1
    // the short side would be 0.5, which must not become 0. The 1279 row has a factor just above a
    // half, so it still interpolates; 1280 is the first to average.
    const row cases[] = {
        {{1280, 960}, {640, 480}, cv::INTER_AREA},   {{5000, 1}, {2500, 1}, cv::INTER_AREA},
        {{1000, 333}, {640, 213}, cv::INTER_LINEAR}, {{1100, 2}, {640, 1}, cv::INTER_LINEAR},
        {{1279, 700}, {640, 350}, cv::INTER_LINEAR},
        {{320, 240}, {640, 480}, cv::INTER_LINEAR}, {{30, 200}, {96, 640}, cv::INTER_LINEAR},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photo);
        const cv::Mat photo = testhelpers::noisepicture(c.photo, 5);
        const cv::Mat scaled = platefindv3::scalephoto(photo, platefindv3::networkscale(c.photo));
        // Stops here on a wrong size, because cv::norm throws when its two pictures differ in
        // size.
        ASSERT_EQ(scaled.size(), c.scaled);
        cv::Mat expected;
        cv::resize(photo, expected, c.scaled, 0.0, 0.0, c.interpolation);
        EXPECT_EQ(cv::norm(scaled, expected, cv::NORM_INF), 0.0);
    }
    // At the network's size already: the photo's own pixels.
    for (const cv::Size size : {cv::Size(640, 400), cv::Size(300, 640)}) {
        // One wide and one tall picture, both with a long side of 640 and so a scale of 1.
        const cv::Mat photo = testhelpers::noisepicture(size, 6);
        EXPECT_EQ(cv::norm(platefindv3::scalephoto(photo, platefindv3::networkscale(size)), photo, cv::NORM_INF),
                  0.0);
    }
}

// B, G, R over 255 in three planes, zeros at the right and bottom up to
// multiples of sizemultiple.
TEST(makeblob, channelsinorderpaddedwithzeros)
{
    const cv::Size sizes[] = {{640, 480}, {640, 213}, {1, 1}, {64, 640}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat scaled = testhelpers::noisepicture(size, 7);
        const cv::Mat blob = platefindv3::makeblob(scaled);
        ASSERT_EQ(blob.dims, 4);
        EXPECT_EQ(blob.type(), CV_32F);
        EXPECT_EQ(blob.size[0], 1);
        EXPECT_EQ(blob.size[1], 3);
        const int height = blob.size[2], width = blob.size[3];
        EXPECT_EQ(height % platefindv3::sizemultiple, 0);
        EXPECT_EQ(width % platefindv3::sizemultiple, 0);
        // With the divisibility checked above, these bounds leave one possible value for each
        // side: the smallest multiple that is not below the picture's.
        EXPECT_GE(height, size.height);
        EXPECT_LT(height, size.height + platefindv3::sizemultiple);
        EXPECT_GE(width, size.width);
        EXPECT_LT(width, size.width + platefindv3::sizemultiple);
        // Wrong values are counted and checked once, so a broken blob gives one failure and not
        // one for each of its values.
        int wrong = 0;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The plane number is also the index into the BGR pixel, so swapping red and
                    // blue would fail. A byte of 51 must give 0.2.
                    const float expected = y < size.height && x < size.width
                                               ? scaled.at<cv::Vec3b>(y, x)[c] / 255.0f
                                               : 0.0f;
                    wrong += std::fabs(blob.at<float>(cv::Vec4i(0, c, y, x)) - expected) > 1e-6f;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// A network output of 1 x 5 x rows x columns, all 0 but the cells set.
struct cell {
    // The grid position comes first, then the five values in the order of the output's channels.
    int row, column;
    float score, l, t, r, b;
};

// Channel 0 takes the score and channels 1 to 4 take l, t, r and b. Row and column must lie inside
// the grid. A cell listed twice keeps its last values.
cv::Mat output(int rows, int columns, const std::vector<cell>& cells)
{
    const int sizes[] = {1, 5, rows, columns};
    cv::Mat out(4, sizes, CV_32F, cv::Scalar(0));
    for (const cell& c : cells) {
        const float values[] = {c.score, c.l, c.t, c.r, c.b};
        for (int k = 0; k < 5; ++k)
            out.at<float>(cv::Vec4i(0, k, c.row, c.column)) = values[k];
    }
    return out;
}

// Keeps the order of the boxes, so comparing the result with a list also checks their order and
// number.
std::vector<float> scores(const std::vector<scoredbox>& found)
{
    std::vector<float> s;
    for (const scoredbox& b : found)
        s.push_back(b.score);
    return s;
}

// A cell's box around its centre (4j + 2, 4i + 2), from the distances.
TEST(findpeaks, acellsboxarounditscentre)
{
    // Row 3, column 5 has its centre at (22, 14). Four different distances, and a row unlike the
    // column, make any swap of sides or axes show.
    const std::vector<scoredbox> found = platefindv3::findpeaks(output(10, 20, {{3, 5, 0.9f, 10, 4, 30, 6}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].score, 0.9f);
    EXPECT_EQ(found[0].box, cv::Rect2f(22.0f - 10.0f, 14.0f - 4.0f, 40.0f, 10.0f));
}

TEST(findpeaks, thresholdandneighbourhood)
{
    struct row {
        std::vector<cell> cells;
        std::vector<float> found;  // scores, row-major order
        const char* why;
    };
    // A peak gives way to a higher score in a touching cell, diagonals included, but not to one
    // two columns away. Cells (0, 0) and (9, 19) are the first and last of the grid, where part of
    // the neighbourhood falls outside. Every comparison with NaN is false, so a test that merely
    // skips scores below the threshold would let it through.
    const row cases[] = {
        {{}, {}, "nothing"},
        {{{2, 2, platefindv3::candidatescore, 1, 1, 1, 1}}, {platefindv3::candidatescore},
         "the threshold itself counts"},
        {{{2, 2, below(platefindv3::candidatescore), 1, 1, 1, 1}}, {}, "just below the threshold"},
        {{{2, 2, 0.8f, 1, 1, 1, 1}, {3, 3, 0.9f, 1, 1, 1, 1}}, {0.9f}, "a higher diagonal neighbour"},
        {{{2, 2, 0.8f, 1, 1, 1, 1}, {2, 4, 0.9f, 1, 1, 1, 1}}, {0.8f, 0.9f}, "two cells apart: both"},
        {{{0, 0, 0.5f, 1, 1, 1, 1}, {9, 19, 0.6f, 1, 1, 1, 1}}, {0.5f, 0.6f}, "in the corners"},
        {{{4, 4, nan, 1, 1, 1, 1}}, {}, "not a number"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(scores(platefindv3::findpeaks(output(10, 20, c.cells))), c.found);
    }
}

// Of equal neighbours, the first in row-major order is the peak.
TEST(findpeaks, equalneighbourskeepthefirst)
{
    // All four cells touch each other. Requiring a peak to beat every neighbour strictly would
    // find none, and allowing ties everywhere would find four. The distances differ so that the
    // box tells which cell won: (1, 1) has its centre at (6, 6), and a distance of 1 gives the
    // corner (5, 5).
    const std::vector<scoredbox> found = platefindv3::findpeaks(
        output(6, 6, {{1, 1, 0.7f, 1, 1, 1, 1}, {1, 2, 0.7f, 2, 2, 2, 2}, {2, 1, 0.7f, 3, 3, 3, 3},
                      {2, 2, 0.7f, 4, 4, 4, 4}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].box, cv::Rect2f(5.0f, 5.0f, 2.0f, 2.0f));
}

TEST(findpeaks, anoutputofanothershapeisrefused)
{
    // Four channels where five are needed; the second case has the right type but two dimensions
    // instead of four.
    const int wrongchannels[] = {1, 4, 8, 8};
    EXPECT_THROW(platefindv3::findpeaks(cv::Mat(4, wrongchannels, CV_32F, cv::Scalar(0))), cv::Exception);
    EXPECT_THROW(platefindv3::findpeaks(cv::Mat(8, 8, CV_32F, cv::Scalar(0))), cv::Exception);
}

TEST(tophoto, dividedbythescaleandclipped)
{
    const cv::Size photo(1000, 500);
    // At scale 0.5 everything doubles before clipping: the second box becomes (-20, -40, 120, 80)
    // and loses 20 columns and 40 rows, and the fourth starts at 1200, past the width of 1000.
    const std::vector<scoredbox> network = {
        {{100, 50, 64, 16}, 0.9f},      // inside: (200, 100, 128, 32)
        {{-10, -20, 60, 40}, 0.8f},     // over the top left corner: (0, 0, 100, 40)
        {{480, 200, 100, 100}, 0.7f},   // over the right and bottom: (960, 400, 40, 100)
        {{600, 10, 20, 10}, 0.6f},      // right of the photo: empty
        {{30, 30, -5, 10}, 0.5f},       // reversed
        {{30, 30, nan, 10}, 0.4f},      // not a number
        {{30, std::numeric_limits<float>::infinity(), 10, 10}, 0.3f},
    };
    const std::vector<scoredbox> found = platefindv3::tophoto(network, 0.5, photo);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].box, cv::Rect2f(200, 100, 128, 32));
    EXPECT_EQ(found[1].box, cv::Rect2f(0, 0, 100, 40));
    EXPECT_EQ(found[2].box, cv::Rect2f(960, 400, 40, 100));
    EXPECT_EQ(scores(found), (std::vector<float>{0.9f, 0.8f, 0.7f}));
}

TEST(overlap, intersectionoverunion)
{
    struct row {
        cv::Rect2f a, b;
        float iou;
    };
    // Half covered: 50 shared of 100 + 100 - 50 = 150. A box inside another shares its whole area,
    // 25 of 100. Boxes that merely touch share nothing, and two empty ones must give 0 where the
    // plain division would be 0 / 0.
    const row cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
        {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.0f / 150.0f},
        {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f},
        {{0, 0, 10, 10}, {2, 2, 5, 5}, 0.25f},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_FLOAT_EQ(platefindv3::overlap(c.a, c.b), c.iou);
    }
}

TEST(suppressoverlaps, bestfirstoverlapsdropped)
{
    // The 0.65 box overlaps the 0.6 one by 80 / 120 = 0.67, yet the latter stays: a box already
    // dropped must not drop others. Comparing with kept boxes alone gives this result.
    const std::vector<scoredbox> found = platefindv3::suppressoverlaps({
        {{0, 0, 100, 20}, 0.5f},
        {{10, 0, 100, 20}, 0.9f},    // overlaps the first by 0.82: it goes, not this one
        {{300, 0, 100, 20}, 0.7f},
        {{360, 0, 100, 20}, 0.6f},   // overlaps the third by 0.25: stays
        {{340, 0, 100, 20}, 0.65f},  // by 0.43 with the third: goes
        {{0, 100, 100, 20}, 0.7f},   // as high as the third, after it
    });
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].box, cv::Rect2f(10, 0, 100, 20));
    EXPECT_EQ(found[1].box, cv::Rect2f(300, 0, 100, 20));
    EXPECT_EQ(found[2].box, cv::Rect2f(0, 100, 100, 20));
    EXPECT_EQ(found[3].box, cv::Rect2f(360, 0, 100, 20));
}

TEST(suppressoverlaps, atmostmostplates)
{
    // Boxes 40 wide and 50 apart never overlap, so the limit alone removes any. Scores rise with
    // the index, which puts the best box last in the input. There must be more boxes here than
    // mostplates, or nothing would be cut.
    std::vector<scoredbox> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({cv::Rect2f(static_cast<float>(50 * i), 0, 40, 10), static_cast<float>(i) / 100.0f});
    const std::vector<scoredbox> found = platefindv3::suppressoverlaps(many);
    ASSERT_EQ(found.size(), platefindv3::mostplates);
    EXPECT_EQ(found.front().score, many.back().score);
    EXPECT_EQ(found.back().score, many[many.size() - platefindv3::mostplates].score);
}

// The plates are the boxes scoring at least the given score, in their order.
TEST(keepplates, thegivenscoreinorder)
{
    // The boxes are all the same on purpose: the score alone decides here, and overlaps are not
    // looked at. The order is neither rising nor falling, so a sort would show.
    const std::vector<scoredbox> found = {
        {{0, 0, 10, 5}, below(0.4f)}, {{0, 0, 10, 5}, 0.9f}, {{0, 0, 10, 5}, 0.4f},
        {{0, 0, 10, 5}, nan},         {{0, 0, 10, 5}, 0.2f}, {{0, 0, 10, 5}, 0.6f},
    };
    EXPECT_EQ(scores(platefindv3::keepplates(found, 0.4f)), (std::vector<float>{0.9f, 0.4f, 0.6f}));
    EXPECT_EQ(scores(platefindv3::keepplates(found, 0.2f)), (std::vector<float>{below(0.4f), 0.9f, 0.4f, 0.2f, 0.6f}));
    EXPECT_TRUE(platefindv3::keepplates({}, platefindv3::platescore).empty());
}

// The box itself rounded outward to whole pixels, in the photo.
TEST(v3croprectangle, roundedoutwardandclipped)
{
    struct row {
        cv::Rect2f box;
        cv::Rect crop;
        const char* why;
    };
    const cv::Size photo(640, 480);
    // The corners are rounded, not the size: 100.5 + 150 = 250.5 ends at 251, so the width is 151.
    // Likewise -2.5 + 100 = 97.5 ends at 98, and clipping the left to 0 leaves 98. At the bottom
    // right, 640.5 and 480.5 round up past the photo and are cut back to 640 and 480.
    const row cases[] = {
        {{100, 200, 150, 40}, {100, 200, 150, 40}, "whole pixels as they are"},
        {{100.5f, 200.25f, 150, 32}, {100, 200, 151, 33}, "fractions rounded outward"},
        {{-2.5f, -1, 100, 40}, {0, 0, 98, 39}, "clipped at the top left"},
        {{560.5f, 450, 80, 30.5f}, {560, 450, 80, 30}, "clipped at the bottom right"},
        {{0, 0, 640, 480}, {0, 0, 640, 480}, "the whole photo"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platefindv3::croprectangle(c.box, photo), c.crop);
    }
}

// Plates ranked as found, each the colour cut-out of its box.
TEST(cutcrops, colourcutoutsbyrank)
{
    const cv::Mat photo = testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}});
    // The first box is the drawn plate's own: centre (320, 300) less half of 200 x 44 gives (220,
    // 278). The last one ends exactly at the photo's bottom right corner.
    const std::vector<scoredbox> found = {
        {{220, 278, 200, 44}, 0.9f}, {{10, 10, 50, 12}, 0.6f}, {{600, 460, 40, 20}, 0.4f}};
    const std::vector<platefind::plate> plates = platefindv3::cutcrops(found, photo);
    ASSERT_EQ(plates.size(), 3u);
    for (std::size_t rank = 0; rank < plates.size(); ++rank) {
        SCOPED_TRACE(rank);
        const platefind::plate& p = plates[rank];
        const cv::Rect box = std::get<cv::Rect>(p.position);
        // Numbers count from 0 in the order given.
        EXPECT_EQ(p.number, rank);
        EXPECT_EQ(p.score, found[rank].score);
        EXPECT_EQ(box, platefindv3::croprectangle(found[rank].box, photo.size()));
        EXPECT_EQ(p.crop.type(), CV_8UC3);
        // The sizes must match before the pixels can be compared below.
        ASSERT_EQ(p.crop.size(), box.size());
        EXPECT_EQ(cv::norm(p.crop, photo(box), cv::NORM_INF), 0.0);
    }
}

}  // namespace
