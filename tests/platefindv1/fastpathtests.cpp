// cropplate and refinecandidate work only on the pixels around a candidate.
// Their results must be exactly those of the straightforward computation,
// which is kept here: the whole picture turned for every cut-out, a fill mask
// of the whole picture for every candidate, scanned from top to bottom.
#include "platefindv1/fastpaths/rotatedpatch.h"
#include "platefindv1/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace {

using testhelpers::drawcar;
using testhelpers::noisepicture;

// ---- the straightforward computation

cv::Mat wholepicturepatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre)
{
    cv::Mat rotated, cutout;
    cv::warpAffine(picture, rotated, rotation, picture.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 0));
    cv::getRectSubPix(rotated, patch, centre, cutout, -1);
    return cutout;
}

cv::Mat wholepicturecrop(const cv::Mat& picture, const cv::RotatedRect& refined)
{
    const double ratio = double{refined.size.width} / double{refined.size.height};
    const double angle = ratio < 1 ? refined.angle + 90.0 : double{refined.angle};
    const cv::Mat rotation = cv::getRotationMatrix2D(refined.center, angle, 1.0);
    cv::Size patch(cvRound(refined.size.width), cvRound(refined.size.height));
    if (ratio < 1)
        std::swap(patch.width, patch.height);
    const cv::Mat cutout = wholepicturepatch(picture, rotation, patch, refined.center);
    cv::Mat resized(33, 144, CV_8UC3);
    cv::resize(cutout, resized, cv::Size(144, 33), 0, 0, cv::INTER_CUBIC);
    cv::Mat grey, crop;
    cv::cvtColor(resized, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, grey, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::equalizeHist(grey, crop);
    return crop;
}

std::optional<cv::RotatedRect> wholemaskrefine(const cv::Mat& picture, const cv::RotatedRect& candidate,
                                               unsigned seed)
{
    std::srand(seed);
    cv::Mat mask = cv::Mat::zeros(picture.rows + 2, picture.cols + 2, CV_8UC1);
    cv::Mat image = picture;
    bool filled = false;
    for (const cv::Point& at : platefindv1::drawseeds(candidate)) {
        if (at.x < 0 || at.y < 0 || at.x >= picture.cols || at.y >= picture.rows)
            continue;
        cv::floodFill(image, mask, at, cv::Scalar(255, 0, 0, 0), nullptr, cv::Scalar(30, 30, 30, 0),
                      cv::Scalar(30, 30, 30, 0), 4 | (255 << 8) | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY);
        filled = true;
    }
    if (!filled)
        return std::nullopt;
    std::vector<cv::Point> points;
    for (int row = 0; row < mask.rows; ++row)
        for (int column = 0; column < mask.cols; ++column)
            if (mask.at<uchar>(row, column) == 255)
                points.emplace_back(column, row);
    const cv::RotatedRect refined = platefind::fitrectangle(points);
    if (!platefindv1::checkplatesize(refined))
        return std::nullopt;
    return refined;
}

// ---- helpers

std::string describe(const cv::RotatedRect& r)
{
    std::ostringstream text;
    text.precision(9);
    text << "centre (" << r.center.x << ", " << r.center.y << ") size " << r.size.width << " x " << r.size.height
         << " angle " << r.angle;
    return text.str();
}

// The pixels of two pictures are the same, and so are their size and type.
void expectsamepixels(const cv::Mat& fast, const cv::Mat& straight)
{
    ASSERT_EQ(fast.size(), straight.size());
    ASSERT_EQ(fast.type(), straight.type());
    EXPECT_EQ(cv::norm(fast, straight, cv::NORM_INF), 0.0);
}

void expectsamerefinement(const std::optional<cv::RotatedRect>& fast, const std::optional<cv::RotatedRect>& straight)
{
    ASSERT_EQ(fast.has_value(), straight.has_value());
    if (!straight)
        return;
    // Bit for bit: the same points in the same order give the same floats.
    EXPECT_EQ(fast->center.x, straight->center.x);
    EXPECT_EQ(fast->center.y, straight->center.y);
    EXPECT_EQ(fast->size.width, straight->size.width);
    EXPECT_EQ(fast->size.height, straight->size.height);
    EXPECT_EQ(fast->angle, straight->angle);
}

// Compares the cut-out and the whole crop of one refined rectangle.
void expectsamecrop(const cv::Mat& picture, const cv::RotatedRect& refined)
{
    SCOPED_TRACE(describe(refined));
    const bool upright = double{refined.size.width} / double{refined.size.height} < 1;
    const cv::Mat rotation =
        cv::getRotationMatrix2D(refined.center, upright ? refined.angle + 90.0 : double{refined.angle}, 1.0);
    cv::Size patch(cvRound(refined.size.width), cvRound(refined.size.height));
    if (upright)
        std::swap(patch.width, patch.height);
    expectsamepixels(platefindv1::rotatedpatch(picture, rotation, patch, refined.center),
                     wholepicturepatch(picture, rotation, patch, refined.center));
    expectsamepixels(platefindv1::cropplate(picture, refined), wholepicturecrop(picture, refined));
}

// A dark, grainy picture with light plate-shaped bars: a fill from a seed on
// a bar covers the whole bar and nothing else.
cv::Mat drawbars(cv::Size size, const std::vector<cv::RotatedRect>& bars)
{
    cv::Mat picture(size, CV_8UC3, cv::Scalar(70, 60, 50));
    for (const cv::RotatedRect& bar : bars) {
        cv::Point2f corners[4];
        bar.points(corners);
        const std::vector<cv::Point> outline(corners, corners + 4);
        cv::fillConvexPoly(picture, outline, cv::Scalar(205, 210, 200));
    }
    cv::Mat grain(size, CV_8UC3);
    cv::RNG(7).fill(grain, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(9));
    picture += grain;
    return picture;
}

// ---- cropplate

TEST(cropplatefastpath, sameasturningthewholepicture)
{
    const cv::Mat picture = drawcar({640, 480}, {{{320, 240}, {140, 30}, 8.0f}, {{60, 455}, {120, 26}, -12.0f}});
    struct row {
        cv::RotatedRect refined;
        const char* why;
    };
    const row rows[] = {
        // Inside the picture, every kind of tilt.
        {{{321.0f, 241.0f}, {140.4f, 30.6f}, -8.0f}, "a plate tilted slightly"},
        {{{321.0f, 241.0f}, {30.6f, 140.4f}, -82.0f}, "the same plate reported standing"},
        {{{300.3f, 200.7f}, {100.5f, 21.5f}, -45.0f}, "tilted by half a right angle, halves in the sizes"},
        {{{250.77f, 180.13f}, {101.5f, 22.5f}, -90.0f}, "level, reported at -90"},
        {{{410.5f, 120.5f}, {77.0f, 17.0f}, -0.25f}, "nearly level, centre on half pixels"},
        {{{250.5f, 180.5f}, {22.0f, 101.0f}, -90.0f}, "level and standing: turned by exactly 0 degrees"},
        {{{200.3f, 90.8f}, {21.4f, 100.6f}, -90.0f}, "the same, centre between pixels"},
        // Near every border, so that the cut-out repeats border pixels and the
        // turned picture brings in black from beyond the edge.
        {{{4.2f, 240.0f}, {120.0f, 26.0f}, -10.0f}, "at the left border"},
        {{{636.9f, 240.0f}, {120.0f, 26.0f}, -80.0f}, "at the right border"},
        {{{320.0f, 1.5f}, {150.0f, 32.0f}, -30.0f}, "at the top border"},
        {{{320.0f, 478.6f}, {150.0f, 32.0f}, -60.0f}, "at the bottom border"},
        {{{2.0f, 2.0f}, {90.0f, 20.0f}, -20.0f}, "in the top-left corner"},
        {{{3.5f, 300.5f}, {20.0f, 90.0f}, -90.0f}, "level and standing at the left border"},
        {{{639.0f, 479.0f}, {90.0f, 20.0f}, -70.0f}, "in the bottom-right corner"},
        {{{61.0f, 456.0f}, {121.3f, 26.2f}, -78.0f}, "the plate near the bottom-left corner"},
        // Partly or wholly outside the picture.
        {{{-15.5f, 100.0f}, {120.0f, 26.0f}, -5.0f}, "centre left of the picture"},
        {{{700.0f, 520.0f}, {200.0f, 42.0f}, -33.0f}, "centre beyond the bottom-right corner"},
        {{{1200.0f, -300.0f}, {100.0f, 20.0f}, -50.0f}, "wholly outside"},
        {{{320.0f, 240.0f}, {900.0f, 190.0f}, -15.0f}, "larger than the picture"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        expectsamecrop(picture, r.refined);
    }
}

TEST(cropplatefastpath, sameforrandomrectanglesandpicturesizes)
{
    // Many rectangles over pictures of several sizes, the small ones narrower
    // than some of the patches; centres up to 60 pixels beyond the edges.
    cv::RNG rng(20260101);
    for (const cv::Size size : {cv::Size(1000, 700), cv::Size(333, 251), cv::Size(97, 41)}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const cv::Point2f middle(static_cast<float>(size.width) * 0.5f, static_cast<float>(size.height) * 0.5f);
        const cv::Mat picture = drawcar(size, {{middle, {90, 20}, 5.0f}}, 3);
        for (int i = 0; i < 120; ++i) {
            const float longer = rng.uniform(13.0f, 400.0f);
            const float shorter = rng.uniform(13.0f, std::max(13.5f, longer / 2.8f));
            const bool standing = rng.uniform(0, 2) == 1;
            const cv::RotatedRect refined(
                {rng.uniform(-60.0f, static_cast<float>(size.width) + 60.0f),
                 rng.uniform(-60.0f, static_cast<float>(size.height) + 60.0f)},
                standing ? cv::Size2f(shorter, longer) : cv::Size2f(longer, shorter), rng.uniform(-90.0f, 0.0f));
            expectsamecrop(picture, refined);
        }
    }
}

// ---- rotatedpatch: the turning and the cut-out on their own


void expectsamepatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre)
{
    expectsamepixels(platefindv1::rotatedpatch(picture, rotation, patch, centre),
                     wholepicturepatch(picture, rotation, patch, centre));
}

TEST(rotatedpatchfastpath, sameasturningthewholepictureatanyangle)
{
    const cv::Mat pictures[] = {noisepicture({320, 240}, 11), drawcar({320, 240}, {{{160, 120}, {140, 30}, 8.0f}}, 2)};
    // Level and right-angled turns land every sample on a whole pixel; the
    // others on all the 32 x 32 sub-pixel positions.
    const double angles[] = {0, 0.01, -0.01, 2.5, -7, 30, -30, 45, -45, 60, -75, 89.99, 90, -90, 135, -150, 180, -180};
    struct row {
        cv::Point2f centre;
        cv::Size patch;
        const char* why;
    };
    const row rows[] = {
        // Inside the picture.
        {{160.5f, 120.5f}, {140, 30}, "a plate in the middle, centre on half pixels"},
        {{161.0f, 119.0f}, {141, 31}, "odd sides, centre on whole pixels"},
        {{150.37f, 110.81f}, {141, 30}, "centre between pixels"},
        {{100.3f, 80.7f}, {1, 1}, "a single pixel"},
        {{100.3f, 80.7f}, {3, 2}, "tiny"},
        // Near every border: taps beyond the edge count as black, the cut-out
        // repeats the turned picture's border pixels.
        {{1.5f, 120.0f}, {60, 14}, "on the left border"},
        {{318.7f, 120.25f}, {60, 14}, "on the right border"},
        {{160.0f, 0.2f}, {70, 15}, "on the top border"},
        {{160.4f, 239.9f}, {70, 15}, "on the bottom border"},
        // Partly or wholly outside, or larger than the picture.
        {{-20.0f, -10.0f}, {80, 20}, "beyond the top-left corner"},
        {{330.6f, 250.0f}, {80, 20}, "beyond the bottom-right corner"},
        {{2000.0f, 100.0f}, {50, 12}, "far outside"},
        {{160.0f, 120.0f}, {700, 500}, "larger than the picture"},
    };
    for (std::size_t p = 0; p < std::size(pictures); ++p)
        for (const double angle : angles)
            for (const row& r : rows) {
                SCOPED_TRACE(testing::Message() << (p == 0 ? "noise" : "a car") << ", turned by " << angle << ", "
                                                << r.why);
                expectsamepatch(pictures[p], cv::getRotationMatrix2D(r.centre, angle, 1.0), r.patch, r.centre);
            }
}

TEST(rotatedpatchfastpath, sameforscaledturnsandothercentres)
{
    // A matrix that also scales, or turns about another point than the
    // cut-out's centre, moves the samples over the picture differently.
    const cv::Mat picture = noisepicture({400, 300}, 12);
    struct row {
        cv::Point2f pivot;
        double angle;
        double scale;
        const char* why;
    };
    const row rows[] = {
        {{200.0f, 150.0f}, 13.0, 0.37, "shrinking"},
        {{200.0f, 150.0f}, -61.0, 1.9, "growing"},
        {{0.0f, 0.0f}, 21.0, 1.0, "about the top-left corner"},
        {{-500.5f, 900.25f}, -3.0, 1.0, "about a point far outside"},
    };
    for (const row& r : rows)
        for (const cv::Point2f centre : {cv::Point2f(200.37f, 150.62f), cv::Point2f(20.3f, 290.8f), cv::Point2f(390, 7)}) {
            SCOPED_TRACE(testing::Message() << r.why << ", centre (" << centre.x << ", " << centre.y << ")");
            expectsamepatch(picture, cv::getRotationMatrix2D(r.pivot, r.angle, r.scale), {150, 40}, centre);
        }
}

TEST(rotatedpatchfastpath, sameforsmallandviewedpictures)
{
    // Pictures too small for any sample's 4 x 4 taps to lie inside, or just
    // large enough; and a view into a larger picture, whose pixels beside the
    // view must not get in.
    const cv::Mat large = noisepicture({200, 120}, 13);
    const cv::Mat pictures[] = {noisepicture({1, 1}, 14),  noisepicture({2, 3}, 15),  noisepicture({5, 4}, 16),
                                noisepicture({6, 4}, 17),  noisepicture({7, 7}, 18),  noisepicture({16, 3}, 19),
                                large(cv::Rect(50, 30, 90, 40))};
    for (const cv::Mat& picture : pictures)
        for (const double angle : {0.0, 17.0, -45.0, 90.0})
            for (const cv::Size patch : {cv::Size(1, 1), cv::Size(5, 3), cv::Size(40, 9), cv::Size(120, 60)}) {
                const cv::Point2f centre(static_cast<float>(picture.cols) * 0.5f + 0.3f,
                                         static_cast<float>(picture.rows) * 0.5f - 0.2f);
                SCOPED_TRACE(testing::Message() << picture.cols << " x " << picture.rows << " picture, turned by "
                                                << angle << ", " << patch.width << " x " << patch.height << " patch");
                expectsamepatch(picture, cv::getRotationMatrix2D(centre, angle, 1.0), patch, centre);
            }
}

TEST(rotatedpatchfastpath, weightssumtooneandfollowthekernel)
{
    // Keys' cubic kernel with a = -0.75 at a distance of t pixels.
    const auto kernel = [](double t) {
        const double a = -0.75;
        t = std::abs(t);
        return t <= 1 ? ((a + 2) * t - (a + 3)) * t * t + 1 : t < 2 ? ((a * t - 5 * a) * t + 8 * a) * t - 4 * a : 0.0;
    };
    const platefindv1::bicubicweights& table = platefindv1::bicubictable();
    for (int fy = 0; fy < 32; ++fy)
        for (int fx = 0; fx < 32; ++fx) {
            SCOPED_TRACE(testing::Message() << "sub-pixel position (" << fx << ", " << fy << ") / 32");
            const std::array<short, 16>& weights = table[static_cast<std::size_t>(fy * 32 + fx)];
            int sum = 0;
            double worst = 0;
            for (int k1 = 0; k1 < 4; ++k1)
                for (int k2 = 0; k2 < 4; ++k2) {
                    // Taps one pixel before the position to two after it.
                    const double exact = kernel(k1 - 1 - fy / 32.0) * kernel(k2 - 1 - fx / 32.0) * 32768;
                    const short weight = weights[static_cast<std::size_t>(k1 * 4 + k2)];
                    sum += weight;
                    worst = std::max(worst, std::abs(weight - exact));
                }
            // A sum off 32768 would brighten or darken the whole plate.
            EXPECT_EQ(sum, 32768);
            // Rounding moves a weight by half a unit; what rounding took off
            // the sum, at most 4 units here, is put back on one tap.
            EXPECT_LE(worst, 4.5);
        }
    // At a whole pixel all weight but the sum's one missing unit lies on the
    // pixel itself, so that the pixel comes out unchanged.
    const std::array<short, 16>& whole = table[0];
    EXPECT_EQ(whole[5], 32767);
    EXPECT_EQ(whole[10], 1);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), short{0}), 14);
}

// ---- refinecandidate

struct candidaterow {
    cv::RotatedRect candidate;
    const char* why;
};

void expectsamerefinements(const cv::Mat& picture, const std::vector<candidaterow>& rows,
                           std::initializer_list<unsigned> seeds)
{
    for (const candidaterow& r : rows)
        for (unsigned seed : seeds) {
            SCOPED_TRACE(testing::Message() << r.why << ", seed " << seed);
            expectsamerefinement(platefindv1::refinecandidate(picture, r.candidate, seed),
                                 wholemaskrefine(picture, r.candidate, seed));
        }
}

TEST(refinecandidatefastpath, sameasawholepicturemask)
{
    // The bars' fills reach far beyond a window around the seeds, so the fills
    // are redone in larger windows until none reaches a window's edge.
    const std::vector<cv::RotatedRect> bars = {
        {{450.0f, 300.0f}, {560.0f, 118.0f}, 0.0f},    // the fill covers 66 000 pixels
        {{250.0f, 120.0f}, {400.0f, 85.0f}, -20.0f},   // tilted
        {{90.0f, 520.0f}, {400.0f, 80.0f}, -3.0f},     // runs off the left border
        {{860.0f, 560.0f}, {300.0f, 64.0f}, -35.0f},   // runs off the bottom-right corner
        {{780.0f, 170.0f}, {85.0f, 400.0f}, 0.0f},     // standing
    };
    const cv::Mat picture = drawbars({900, 600}, bars);
    const std::vector<candidaterow> rows = {
        {{{200.0f, 300.0f}, {60.0f, 14.0f}, -90.0f}, "a small candidate at the left end of the wide bar"},
        {{{700.0f, 290.0f}, {80.0f, 17.0f}, -90.0f}, "at its right end"},
        {{{160.0f, 140.0f}, {70.0f, 15.0f}, -20.0f}, "on the tilted bar"},
        {{{2.5f, 520.0f}, {60.0f, 20.0f}, -90.0f}, "on the left border: some seeds lie outside"},
        {{{20.0f, 522.0f}, {64.0f, 14.0f}, -87.0f}, "near the left border"},
        {{{895.0f, 596.0f}, {60.0f, 14.0f}, -55.0f}, "in the bottom-right corner"},
        {{{780.0f, 20.0f}, {14.0f, 60.0f}, -90.0f}, "at the top end of the standing bar"},
        {{{600.0f, 40.0f}, {60.0f, 14.0f}, -90.0f}, "on the dark ground: a fill of grain"},
    };
    expectsamerefinements(picture, rows, {1u, 77u, 1767225600u});
    // The cases above are worth their salt only if the bars' fills give
    // rectangles that pass the size test.
    EXPECT_TRUE(wholemaskrefine(picture, rows[0].candidate, 1));
    EXPECT_TRUE(wholemaskrefine(picture, rows[3].candidate, 1));
}

TEST(refinecandidatefastpath, samewhenagrownwindowsufficesinalargepicture)
{
    // In a large picture the grown window covers less than a quarter of it:
    // the fills are redone there, or, where they reach its edge again, in the
    // whole picture.
    const std::vector<cv::RotatedRect> bars = {
        {{1200.0f, 800.0f}, {300.0f, 70.0f}, -10.0f},
        {{150.0f, 1400.0f}, {380.0f, 80.0f}, 0.0f},  // runs off the left border
    };
    const cv::Mat picture = drawbars({2400, 1600}, bars);
    const std::vector<candidaterow> rows = {
        {{{1200.0f, 800.0f}, {60.0f, 14.0f}, -80.0f}, "in the middle of the tilted bar: the grown window holds it"},
        {{{1070.0f, 823.0f}, {60.0f, 14.0f}, -80.0f}, "at its left end: the grown window does not"},
        {{{30.0f, 1400.0f}, {60.0f, 14.0f}, -90.0f}, "on the bar at the left border"},
    };
    expectsamerefinements(picture, rows, {1u, 77u});
    for (const candidaterow& r : rows)
        EXPECT_TRUE(wholemaskrefine(picture, r.candidate, 1)) << r.why << ": no rectangle to compare";
}

TEST(refinecandidatefastpath, sameforcandidatesallovercarpictures)
{
    // A textured picture whose fills leak into the background as well as stay
    // on plates; candidates everywhere, also across the borders.
    const cv::Mat picture = drawcar({800, 600},
                                    {{{400, 300}, {150, 32}, 4.0f}, {{80, 560}, {140, 30}, -15.0f},
                                     {{730, 40}, {120, 26}, 25.0f}},
                                    5);
    cv::RNG rng(99);
    int refined = 0;
    for (int i = 0; i < 150; ++i) {
        const float longer = rng.uniform(40.0f, 200.0f);
        const cv::RotatedRect candidate({rng.uniform(-20.0f, 820.0f), rng.uniform(-20.0f, 620.0f)},
                                        {longer, longer / rng.uniform(3.0f, 6.0f)}, rng.uniform(-90.0f, 0.0f));
        const unsigned seed = static_cast<unsigned>(rng.uniform(0, 1 << 30));
        SCOPED_TRACE(describe(candidate) + ", seed " + std::to_string(seed));
        const std::optional<cv::RotatedRect> straight = wholemaskrefine(picture, candidate, seed);
        expectsamerefinement(platefindv1::refinecandidate(picture, candidate, seed), straight);
        refined += straight ? 1 : 0;
    }
    for (const cv::Point2f centre : {cv::Point2f(400, 300), cv::Point2f(80, 560), cv::Point2f(730, 40)})
        for (unsigned seed : {3u, 4u}) {
            const cv::RotatedRect onplate(centre, {100.0f, 20.0f}, -90.0f);
            SCOPED_TRACE(describe(onplate) + ", seed " + std::to_string(seed));
            const std::optional<cv::RotatedRect> straight = wholemaskrefine(picture, onplate, seed);
            expectsamerefinement(platefindv1::refinecandidate(picture, onplate, seed), straight);
            refined += straight ? 1 : 0;
        }
    EXPECT_GE(refined, 6) << "too few cases give a refined rectangle to compare";
}

}  // namespace
