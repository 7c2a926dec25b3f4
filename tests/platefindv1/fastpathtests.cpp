// cropplate and refinecandidate work only on the pixels around a candidate.
// Their results must be exactly those of the straightforward computation,
// which is kept here: the whole picture turned for every cut-out, a fill mask
// of the whole picture for every candidate, scanned from top to bottom.
#include "platefindv1/rotatedpatch.h"
#include "platefindv1/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <sstream>

namespace {

using testhelpers::drawcar;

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
        // Near every border, so that the cut-out repeats border pixels and the
        // turned picture brings in black from beyond the edge.
        {{{4.2f, 240.0f}, {120.0f, 26.0f}, -10.0f}, "at the left border"},
        {{{636.9f, 240.0f}, {120.0f, 26.0f}, -80.0f}, "at the right border"},
        {{{320.0f, 1.5f}, {150.0f, 32.0f}, -30.0f}, "at the top border"},
        {{{320.0f, 478.6f}, {150.0f, 32.0f}, -60.0f}, "at the bottom border"},
        {{{2.0f, 2.0f}, {90.0f, 20.0f}, -20.0f}, "in the top-left corner"},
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

// ---- refinecandidate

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
    struct row {
        cv::RotatedRect candidate;
        const char* why;
    };
    const row rows[] = {
        {{{200.0f, 300.0f}, {60.0f, 14.0f}, -90.0f}, "a small candidate at the left end of the wide bar"},
        {{{700.0f, 290.0f}, {80.0f, 17.0f}, -90.0f}, "at its right end"},
        {{{160.0f, 140.0f}, {70.0f, 15.0f}, -20.0f}, "on the tilted bar"},
        {{{2.5f, 520.0f}, {60.0f, 20.0f}, -90.0f}, "on the left border: some seeds lie outside"},
        {{{20.0f, 522.0f}, {64.0f, 14.0f}, -87.0f}, "near the left border"},
        {{{895.0f, 596.0f}, {60.0f, 14.0f}, -55.0f}, "in the bottom-right corner"},
        {{{780.0f, 20.0f}, {14.0f, 60.0f}, -90.0f}, "at the top end of the standing bar"},
        {{{600.0f, 40.0f}, {60.0f, 14.0f}, -90.0f}, "on the dark ground: a fill of grain"},
    };
    for (const row& r : rows)
        for (unsigned seed : {1u, 77u, 1767225600u}) {
            SCOPED_TRACE(testing::Message() << r.why << ", seed " << seed);
            expectsamerefinement(platefindv1::refinecandidate(picture, r.candidate, seed),
                                 wholemaskrefine(picture, r.candidate, seed));
        }
    // The cases above are worth their salt only if the bars' fills give
    // rectangles that pass the size test.
    EXPECT_TRUE(wholemaskrefine(picture, rows[0].candidate, 1));
    EXPECT_TRUE(wholemaskrefine(picture, rows[3].candidate, 1));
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
