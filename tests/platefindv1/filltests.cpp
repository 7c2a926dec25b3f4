// fillfromseed must leave the very marks, count and rectangle that
// cv::floodFill leaves with refinecandidate's settings, call after call into
// one mask: the fill is compared with the library's own after every call.
#include "platefindv1/fastpaths/fillfromseed.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platefindv1::fillbuffers;
using platefindv1::fillfromseed;

constexpr int filltolerance = 30;  // grey levels, as refinecandidate fills

int libraryfill(const cv::Mat& picture, cv::Mat& mask, cv::Point seed, int tolerance, cv::Rect& reached)
{
    cv::Mat image = picture;  // the library wants it writable; mask-only mode leaves it alone
    const cv::Scalar difference = cv::Scalar::all(tolerance);
    return cv::floodFill(image, mask, seed, cv::Scalar(255, 0, 0, 0), &reached, difference, difference,
                         4 | (255 << 8) | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY);
}

std::string describe(const cv::Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) + " x " +
           std::to_string(r.height);
}

// Fills from the seeds one after the other into one mask, starting from
// `marks` (picture size plus frame; empty for a mask of zeros), both ways,
// and compares each call's count and rectangle and the whole mask after it.
// The buffers are shared by every test, so that they are reused across
// pictures of all sizes as in the engine.
void expectsamefills(const cv::Mat& picture, const std::vector<cv::Point>& seeds, const cv::Mat& marks = cv::Mat(),
                     int tolerance = filltolerance)
{
    static fillbuffers buffers;
    cv::Mat library = marks.empty() ? cv::Mat::zeros(picture.rows + 2, picture.cols + 2, CV_8UC1) : marks.clone();
    cv::Mat own = library.clone();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "fill " << i << " from (" << seeds[i].x << ", " << seeds[i].y << ")");
        cv::Rect libraryreached(-1, -1, -1, -1), ownreached(-2, -2, -2, -2);
        const int librarycount = libraryfill(picture, library, seeds[i], tolerance, libraryreached);
        const int owncount = fillfromseed(picture, own, seeds[i], tolerance, buffers, ownreached);
        EXPECT_EQ(owncount, librarycount);
        EXPECT_EQ(ownreached, libraryreached) << describe(ownreached) << " against " << describe(libraryreached);
        const int differing = cv::countNonZero(own != library);
        EXPECT_EQ(differing, 0) << "mask pixels differ";
        if (differing != 0 || owncount != librarycount)
            return;  // later fills would only repeat the difference
    }
}

// Every pixel of the picture as a seed, in an order that jumps about.
std::vector<cv::Point> everypixel(cv::Size size)
{
    std::vector<cv::Point> seeds;
    const int count = size.area();
    const int step = count > 7 && count % 7 != 0 ? 7 : 1;
    for (int i = 0; i < count; ++i) {
        const int at = static_cast<int>((static_cast<long long>(i) * step) % count);
        seeds.emplace_back(at % size.width, at / size.width);
    }
    return seeds;
}

std::vector<cv::Point> randomseeds(cv::Size size, int count, cv::RNG& rng)
{
    std::vector<cv::Point> seeds;
    for (int i = 0; i < count; ++i)
        seeds.emplace_back(rng.uniform(0, size.width), rng.uniform(0, size.height));
    return seeds;
}

cv::Mat drawnoise(cv::Size size, int amplitude, std::uint64_t seed)
{
    cv::Mat noise(size, CV_8UC3);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(128 - amplitude / 2),
                       cv::Scalar::all(128 + amplitude / 2 + 1));
    return noise;
}

const cv::Scalar dark(20, 30, 40), light(230, 220, 210);

TEST(fillfromseed, sameasthelibraryonnoise)
{
    // Amplitudes from none (one fill takes the whole picture in long runs)
    // through those where fills leak in winding, fraying shapes of short runs,
    // to those where a fill takes a pixel or two. Widths on both sides of the
    // 16 pixels tested at once and of the 64 of a word of bits.
    cv::RNG rng(2026);
    for (const cv::Size size : {cv::Size(300, 200), cv::Size(64, 40), cv::Size(65, 33), cv::Size(127, 50),
                                cv::Size(17, 90), cv::Size(15, 15)})
        for (const int amplitude : {0, 10, 40, 55, 65, 90, 256}) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", amplitude " << amplitude);
            expectsamefills(drawnoise(size, amplitude, rng.next()), randomseeds(size, 25, rng));
        }
}

TEST(fillfromseed, sameasthelibraryforothertolerances)
{
    cv::RNG rng(7);
    const cv::Mat picture = drawnoise({200, 120}, 120, 8);
    for (const int tolerance : {0, 1, 29, 31, 64, 127, 255, 1000}) {
        SCOPED_TRACE(testing::Message() << "tolerance " << tolerance);
        expectsamefills(picture, randomseeds(picture.size(), 20, rng), cv::Mat(), tolerance);
    }
}

TEST(fillfromseed, sameasthelibraryoncarpictures)
{
    // Plates, a car body and a textured background: fills stay on a plate,
    // take a plate's letters, or leak over the background.
    cv::RNG rng(11);
    for (const unsigned texture : {1u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << "texture " << texture);
        const cv::Mat picture = testhelpers::drawcar(
            {640, 480}, {{{320, 240}, {150, 32}, 6.0f}, {{90, 440}, {120, 26}, -15.0f}}, texture);
        std::vector<cv::Point> seeds = {{320, 240}, {300, 236}, {90, 440}, {10, 10}, {639, 479}};
        const std::vector<cv::Point> more = randomseeds(picture.size(), 20, rng);
        seeds.insert(seeds.end(), more.begin(), more.end());
        expectsamefills(picture, seeds);
    }
}

// A dark picture with light corridors one pixel wide.
cv::Mat drawcorridors(cv::Size size, const std::vector<std::vector<cv::Point>>& paths)
{
    cv::Mat picture(size, CV_8UC3, dark);
    for (const std::vector<cv::Point>& path : paths)
        for (std::size_t i = 1; i < path.size(); ++i)
            cv::line(picture, path[i - 1], path[i], light, 1, cv::LINE_4);
    return picture;
}

// Teeth one pixel wide two pixels apart, joined alternately at the top and
// the bottom: a fill must turn back at every tooth's end.
std::vector<cv::Point> serpentine(cv::Size size, bool upright)
{
    std::vector<cv::Point> path;
    const int across = upright ? size.width : size.height, along = upright ? size.height : size.width;
    for (int tooth = 0; tooth < across; tooth += 2) {
        const bool down = (tooth / 2) % 2 == 0;
        const cv::Point from(tooth, down ? 0 : along - 1), to(tooth, down ? along - 1 : 0);
        for (const cv::Point& at : {from, to})
            path.push_back(upright ? at : cv::Point(at.y, at.x));
    }
    return path;
}

// A square spiral inwards, its rings two pixels apart.
std::vector<cv::Point> spiral(int side)
{
    std::vector<cv::Point> path = {{0, 0}};
    int left = 0, top = 0, right = side - 1, bottom = side - 1;
    while (left < right && top < bottom) {
        path.emplace_back(right, top);
        path.emplace_back(right, bottom);
        path.emplace_back(left, bottom);
        top += 2;
        left += 2;
        right -= 2;
        bottom -= 2;
        path.emplace_back(left - 2, top);
        path.emplace_back(left, top);
    }
    return path;
}

TEST(fillfromseed, sameasthelibraryalongthincorridors)
{
    struct row {
        cv::Mat picture;
        std::vector<cv::Point> seeds;
        const char* why;
    };
    cv::Mat checkers(40, 70, CV_8UC3, dark);
    for (int y = 0; y < checkers.rows; ++y)
        for (int x = (y % 2); x < checkers.cols; x += 2)
            checkers.at<cv::Vec3b>(y, x) = cv::Vec3b(230, 220, 210);
    cv::Mat crossing = drawcorridors({200, 130}, {{{0, 64}, {199, 64}}, {{63, 0}, {63, 129}}, {{64, 0}, {64, 129}},
                                                  {{128, 0}, {128, 129}}, {{0, 127}, {199, 127}}});
    const row rows[] = {
        // Upright teeth: the fill goes down and up again, over and over,
        // and across the ends of words of bits.
        {drawcorridors({200, 60}, {serpentine({200, 60}, true)}), {{0, 0}, {100, 30}}, "upright teeth"},
        // Lying teeth: each row's run turns back at the end of the next.
        {drawcorridors({150, 120}, {serpentine({150, 120}, false)}), {{149, 119}, {70, 60}}, "lying teeth"},
        {drawcorridors({101, 101}, {spiral(101)}), {{0, 0}, {50, 50}, {100, 100}}, "a spiral"},
        {drawcorridors({130, 130}, {spiral(130)}), {{64, 64}, {0, 0}}, "an even spiral"},
        // Pixels that touch only at corners are not joined.
        {checkers, {{0, 0}, {1, 0}, {35, 20}, {69, 39}}, "a checkerboard"},
        {crossing, {{0, 64}, {63, 5}, {128, 100}, {10, 10}}, "straight corridors along and across word ends"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        expectsamefills(r.picture, r.seeds);
    }
}

TEST(fillfromseed, sameasthelibraryfromeveryborderpixel)
{
    // Seeds at every border pixel and corner, on pictures whose fills run
    // along the borders (smooth) or stop short (noisy).
    for (const int amplitude : {0, 50, 256}) {
        const cv::Mat picture = drawnoise({70, 45}, amplitude, 31);
        std::vector<cv::Point> seeds;
        for (int x = 0; x < picture.cols; ++x) {
            seeds.emplace_back(x, 0);
            seeds.emplace_back(x, picture.rows - 1);
        }
        for (int y = 0; y < picture.rows; ++y) {
            seeds.emplace_back(0, y);
            seeds.emplace_back(picture.cols - 1, y);
        }
        SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
        // Each seed alone in a fresh mask, then all into one.
        for (const cv::Point& seed : seeds)
            expectsamefills(picture, {seed});
        expectsamefills(picture, seeds);
    }
}

TEST(fillfromseed, sameasthelibraryontinypictures)
{
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 2), cv::Size(15, 1), cv::Size(16, 1),
                                cv::Size(17, 1), cv::Size(63, 1), cv::Size(64, 1), cv::Size(65, 1), cv::Size(200, 1),
                                cv::Size(1, 50), cv::Size(3, 3)})
        for (const int amplitude : {0, 60}) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", amplitude " << amplitude);
            expectsamefills(drawnoise(size, amplitude, 41), everypixel(size));
        }
}

TEST(fillfromseed, sameasthelibraryinaviewofalargerpicture)
{
    // The view's neighbours are as light as its inside: a fill that read
    // beyond the view's edges would reach them.
    cv::Mat large(300, 400, CV_8UC3, light);
    cv::Mat inside = large(cv::Rect(50, 40, 130, 90));
    drawnoise(inside.size(), 40, 51).copyTo(inside);
    inside(cv::Rect(0, 0, 60, 30)).setTo(light);
    cv::RNG rng(52);
    for (const cv::Rect& view : {cv::Rect(50, 40, 130, 90), cv::Rect(50, 40, 30, 20), cv::Rect(51, 41, 66, 17),
                                 cv::Rect(0, 0, 400, 300), cv::Rect(177, 127, 3, 3)}) {
        SCOPED_TRACE("view " + describe(view));
        std::vector<cv::Point> seeds = randomseeds(view.size(), 15, rng);
        seeds.insert(seeds.begin(), cv::Point(0, 0));
        expectsamefills(large(view), seeds);
    }
}

TEST(fillfromseed, sameasthelibraryforseedsinsideearlierfills)
{
    // Ten fills into one mask, as refinecandidate makes them: many seeds
    // fall on pixels that an earlier fill marked, or next to them.
    cv::RNG rng(61);
    const cv::Mat picture = drawnoise({160, 100}, 45, 62);
    std::vector<cv::Point> seeds;
    for (int i = 0; i < 40; ++i)
        seeds.emplace_back(80 + rng.uniform(-4, 5), 50 + rng.uniform(-3, 4));
    expectsamefills(picture, seeds);

    // The same seed twice: the second fill marks nothing, and says so.
    fillbuffers buffers;
    cv::Mat mask = cv::Mat::zeros(picture.rows + 2, picture.cols + 2, CV_8UC1);
    cv::Rect reached;
    const int first = fillfromseed(picture, mask, {80, 50}, filltolerance, buffers, reached);
    EXPECT_GE(first, 1);
    EXPECT_TRUE(reached.contains({80, 50})) << describe(reached);
    const cv::Mat before = mask.clone();
    EXPECT_EQ(fillfromseed(picture, mask, {80, 50}, filltolerance, buffers, reached), 0);
    EXPECT_EQ(reached, cv::Rect()) << describe(reached);
    EXPECT_EQ(cv::countNonZero(mask != before), 0);
}

TEST(fillfromseed, sameasthelibraryinamaskwithmarks)
{
    // Marks already in the mask, 255 or any other value, block a fill like
    // its own; a seed on one starts nothing. The frame is set to 1 whatever
    // it held.
    cv::RNG rng(71);
    for (const int amplitude : {0, 40}) {
        const cv::Mat picture = drawnoise({140, 90}, amplitude, 72);
        for (const int density : {2, 8, 40}) {
            cv::Mat noise(picture.rows + 2, picture.cols + 2, CV_8UC1);
            rng.fill(noise, cv::RNG::UNIFORM, 0, density);
            cv::Mat marks = cv::Mat::zeros(noise.size(), CV_8UC1);
            marks.setTo(255, noise == 0);
            marks.setTo(7, noise == 1);
            marks.row(0).setTo(200);
            SCOPED_TRACE(testing::Message() << "amplitude " << amplitude << ", one pixel in " << density << " marked");
            expectsamefills(picture, randomseeds(picture.size(), 30, rng), marks);
        }
    }
}

TEST(fillfromseed, sameasthelibraryonwidepictures)
{
    // Rows of more than 64 words of bits.
    cv::RNG rng(81);
    for (const int amplitude : {0, 30}) {
        const cv::Mat picture = drawnoise({5000, 4}, amplitude, 82);
        SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
        expectsamefills(picture, {{4999, 3}, {0, 0}, {4100, 2}, {2500, 1}});
        expectsamefills(picture, randomseeds(picture.size(), 10, rng));
    }
}

TEST(fillfromseed, rejectsseedsoutsidethepictureandwrongmasks)
{
    fillbuffers buffers;
    const cv::Mat picture = drawnoise({20, 10}, 0, 91);
    cv::Mat mask = cv::Mat::zeros(12, 22, CV_8UC1);
    cv::Rect reached;
    for (const cv::Point seed : {cv::Point(-1, 0), cv::Point(0, -1), cv::Point(20, 5), cv::Point(5, 10)}) {
        SCOPED_TRACE(testing::Message() << "seed (" << seed.x << ", " << seed.y << ")");
        try {
            fillfromseed(picture, mask, seed, filltolerance, buffers, reached);
            ADD_FAILURE() << "no error";
        } catch (const cv::Exception& error) {
            EXPECT_NE(std::string(error.what()).find("the fill's seed lies outside the picture"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(cv::countNonZero(mask), 0) << "a rejected fill marked the mask";
    cv::Mat small = cv::Mat::zeros(10, 20, CV_8UC1);
    EXPECT_THROW(fillfromseed(picture, small, {0, 0}, filltolerance, buffers, reached), cv::Exception);
    const cv::Mat grey(10, 20, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(fillfromseed(grey, mask, {0, 0}, filltolerance, buffers, reached), cv::Exception);
}

}  // namespace
