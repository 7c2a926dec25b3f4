// The stages that do by their own code what a chain of the image library's
// calls did give the same pixels and rectangles as that chain, which is kept
// here: on noise pictures of many sizes, where every path of the code is taken.
#include "platefindv2/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platefindv2::outline;
using testhelpers::everycolour;

// The edge mask by the library's own calls: grey, Sobel into 16 bits, its
// absolute value, a closing by a rectangle of 2 ceil(columns / 50) + 1 by
// 2 ceil(rows / 150) + 1, the fixed level 175.
cv::Mat libraryedgemask(const cv::Mat& scaled)
{
    cv::Mat grey;
    cv::cvtColor(scaled, grey, cv::COLOR_BGR2GRAY, 0);
    cv::Mat gradient;
    cv::Sobel(grey, gradient, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat mask;
    cv::convertScaleAbs(gradient, mask, 1.0, 0.0);
    const int kx = static_cast<int>(std::ceil(static_cast<float>(mask.cols / 50.0)));
    const int ky = static_cast<int>(std::ceil(static_cast<float>(mask.rows / 150.0)));
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kx + 1, 2 * ky + 1));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    cv::threshold(mask, mask, 175.0, 255.0, cv::THRESH_BINARY);
    return mask;
}

// The binarised crop by the library's own calls: the value plane of a full
// conversion to hue, saturation and value, Otsu's level.
cv::Mat librarybinarised(const cv::Mat& crop)
{
    cv::Mat hsv;
    cv::cvtColor(crop, hsv, cv::COLOR_BGR2HSV, 0);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    cv::Mat binarised;
    cv::threshold(planes[2], binarised, 100.0, 255.0, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binarised;
}

// A noise picture: grey levels spread around mid-grey by `spread`, in each
// channel on its own, so that strong and weak edges both occur.
cv::Mat noise(cv::Size size, double spread, cv::RNG& rng)
{
    cv::Mat picture(size, CV_8UC3);
    rng.fill(picture, cv::RNG::NORMAL, cv::Scalar::all(128), cv::Scalar::all(spread));
    return picture;
}

int differingpixels(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return -1;
    const cv::Mat differing = a != b;
    return cv::countNonZero(differing.reshape(1));
}

std::string describe(const cv::RotatedRect& r)
{
    std::ostringstream text;
    text << "centre " << r.center << ", size " << r.size << ", angle " << r.angle;
    return text.str();
}

// Sources smaller and larger than 320 x 240 in either direction, by whole
// and broken factors, with pixels whose neighbour's four bytes would run past
// the row: widths 1 and 2, a single row, the size itself, exactly half and
// double (which the library does its own way), three times, a camera's.
TEST(scalepicture, sameasthelibrarysbilinearscaling)
{
    cv::RNG rng(42);
    std::vector<cv::Size> sizes = {{320, 240}, {640, 480}, {160, 120}, {960, 720}, {1, 1},     {2, 2},
                                   {1, 300},   {700, 1},   {321, 241}, {319, 239}, {346, 259}, {576, 432},
                                   {1280, 720}, {4000, 3000}, {641, 481}, {33, 1000}};
    for (int i = 0; i < 60; ++i)
        sizes.emplace_back(rng.uniform(1, 1500), rng.uniform(1, 1100));
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat whole = noise(size + cv::Size(3, 2), 70.0, rng);
        // A region of a larger picture too: its rows are not contiguous.
        for (const cv::Mat& source : {whole(cv::Rect({0, 0}, size)).clone(), whole(cv::Rect({2, 1}, size))}) {
            cv::Mat expected;
            cv::resize(source, expected, cv::Size(320, 240), 0.0, 0.0, cv::INTER_LINEAR);
            EXPECT_EQ(differingpixels(platefindv2::scalepicture(source), expected), 0);
        }
    }
}

// Sizes with every case of the edge mask: the search's own 320 x 240; one row
// or column; fewer than three columns (no derivative at all); rows not a whole
// number of 64-pixel words, or exactly one; half widths of 64 and more pixels
// (3200 columns and up), which shift by whole words.
const cv::Size masksizes[] = {
    {320, 240}, {1, 1}, {2, 5}, {3, 3}, {1, 40}, {40, 1}, {64, 9}, {65, 9}, {127, 31},
    {128, 2}, {129, 7}, {333, 251}, {3200, 4}, {3263, 3}, {3300, 5}, {700, 151},
};

TEST(buildedgemask, sameasthelibraryschain)
{
    cv::RNG rng(20260101);
    for (const cv::Size& size : masksizes)
        for (const double spread : {3.0, 12.0, 30.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << size << ", spread " << spread);
            const cv::Mat picture = noise(size, spread, rng);
            const cv::Mat expected = libraryedgemask(picture);
            const cv::Mat mask = platefindv2::buildedgemask(picture);
            EXPECT_EQ(differingpixels(mask, expected), 0);
        }
}

// On the drawn strokes the mask must hold both edges and closed gaps; noise
// alone could pass with a mask that is almost all white or black.
TEST(buildedgemask, sameasthelibraryschainonstrokes)
{
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar::all(90));
    for (int x = 20; x < 300; x += 9)
        picture(cv::Rect(x, 30 + x % 50, 3, 40 + x % 70)).setTo(cv::Scalar::all(x % 2 ? 250 : 10));
    const cv::Mat expected = libraryedgemask(picture);
    ASSERT_GT(cv::countNonZero(expected), 1000);
    ASSERT_LT(cv::countNonZero(expected), 320 * 240 / 2);
    EXPECT_EQ(differingpixels(platefindv2::buildedgemask(picture), expected), 0);
}


TEST(valueplane, thevalueofeverycolour)
{
    const cv::Mat colours = everycolour();
    cv::Mat hsv;
    cv::cvtColor(colours, hsv, cv::COLOR_BGR2HSV, 0);
    cv::Mat value;
    cv::extractChannel(hsv, value, 2);
    EXPECT_EQ(differingpixels(platefindv2::valueplane(colours), value), 0);
}

TEST(huesaturation, thehueandsaturationofeverycolour)
{
    const cv::Mat colours = everycolour();
    cv::Mat hsv;
    cv::cvtColor(colours, hsv, cv::COLOR_BGR2HSV, 0);
    int differing = 0;
    for (int y = 0; y < colours.rows; ++y)
        for (int x = 0; x < colours.cols; ++x) {
            const cv::Vec3b& expected = hsv.at<cv::Vec3b>(y, x);
            const cv::Vec2b hs = platefindv2::huesaturation(colours.at<cv::Vec3b>(y, x));
            if (hs[0] != expected[0] || hs[1] != expected[1]) {
                if (++differing <= 5)
                    ADD_FAILURE() << "colour " << colours.at<cv::Vec3b>(y, x) << ": " << hs << " instead of "
                                  << expected;
            }
        }
    EXPECT_EQ(differing, 0);
}

// The means to the bit, which the ranking's order depends on: regions of
// noise pictures, of one pixel up to a whole picture, and an empty one.
TEST(meanhuesaturation, sameasthemeanoftheconversion)
{
    cv::RNG rng(5);
    const cv::Mat picture = noise({320, 240}, 70.0, rng);
    const cv::Rect regions[] = {{0, 0, 320, 240}, {5, 7, 1, 1}, {100, 50, 61, 17}, {319, 0, 1, 240},
                                {13, 200, 211, 40}, {40, 40, 0, 0}};
    for (const cv::Rect& r : regions) {
        SCOPED_TRACE(testing::Message() << r);
        const cv::Mat region = picture(r);
        cv::Scalar expected(0, 0, 0, 0);
        if (!region.empty()) {
            cv::Mat hsv;
            cv::cvtColor(region, hsv, cv::COLOR_BGR2HSV, 0);
            expected = cv::mean(hsv);
        }
        const cv::Vec2d means = platefindv2::meanhuesaturation(region);
        EXPECT_EQ(std::memcmp(&means[0], &expected[0], sizeof(double)), 0) << means[0] << " " << expected[0];
        EXPECT_EQ(std::memcmp(&means[1], &expected[1], sizeof(double)), 0) << means[1] << " " << expected[1];
    }
}

TEST(valueplane, emptypictureraises)
{
    try {
        platefindv2::valueplane(cv::Mat(0, 5, CV_8UC3));
        ADD_FAILURE() << "no error for an empty picture";
    } catch (const cv::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("!picture.empty()"), std::string::npos) << e.what();
    }
}

TEST(binarisecrop, sameasthelibraryschain)
{
    cv::RNG rng(7);
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {17, 5}, {133, 47}, {64, 20}, {301, 77}};
    for (const cv::Size& size : sizes)
        for (const double spread : {5.0, 40.0, 100.0}) {
            SCOPED_TRACE(testing::Message() << size << ", spread " << spread);
            const cv::Mat crop = noise(size, spread, rng);
            // A region of a larger picture, as the crops were before they
            // were copied: rows not contiguous.
            const cv::Mat region = noise(size + cv::Size(9, 4), spread, rng)(cv::Rect({4, 2}, size));
            EXPECT_EQ(differingpixels(platefindv2::binarisecrop(crop), librarybinarised(crop)), 0);
            EXPECT_EQ(differingpixels(platefindv2::binarisecrop(region), librarybinarised(region)), 0);
        }
}

void expectsamefit(const outline& points)
{
    const outline corners = platefindv2::cornerpoints(points);
    const cv::RotatedRect all = platefind::fitrectangle(points);
    const cv::RotatedRect fewer = platefind::fitrectangle(corners);
    EXPECT_EQ(std::memcmp(&all, &fewer, sizeof all), 0)
        << describe(all) << " from " << points.size() << " points, " << describe(fewer) << " from "
        << corners.size();
}

// The outlines of noise masks, closed or not (thin lines, single pixels,
// points visited twice), one by one and joined as the search joins them.
TEST(cornerpoints, samefitasalltheoutlinespoints)
{
    cv::RNG rng(11);
    std::size_t outlines = 0, points = 0, kept = 0;
    for (int picture = 0; picture < 400; ++picture) {
        SCOPED_TRACE(testing::Message() << "mask " << picture);
        cv::Mat mask(rng.uniform(2, 90), rng.uniform(2, 90), CV_8UC1);
        rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
        cv::threshold(mask, mask, rng.uniform(60, 250), 255.0, cv::THRESH_BINARY);
        if (picture % 2 == 1) {
            const cv::Size element(2 * rng.uniform(0, 7) + 1, 2 * rng.uniform(0, 3) + 1);
            cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, element));
        }
        std::vector<outline> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        outline joined;
        for (const outline& contour : contours) {
            expectsamefit(contour);
            joined.insert(joined.end(), contour.begin(), contour.end());
            expectsamefit(joined);
            outlines += 1;
            points += contour.size();
            kept += platefindv2::cornerpoints(contour).size();
        }
    }
    // The masks hold enough outlines, and the fits take fewer points.
    EXPECT_GT(outlines, 5000u);
    EXPECT_LT(kept * 2, points);
}

TEST(cornerpoints, keepstheoutlinesorder)
{
    struct row {
        outline points, corners;
        const char* why;
    };
    const row cases[] = {
        {{}, {}, "no points"},
        {{{4, 4}}, {{4, 4}}, "one point"},
        // A 3 x 3 square's boundary: its middle points are inside their row or column.
        {{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}},
         {{0, 0}, {0, 2}, {2, 2}, {2, 0}},
         "a square's boundary"},
        // Lines as a contour goes round them: there and back.
        {{{5, 1}, {6, 1}, {7, 1}, {6, 1}}, {{5, 1}, {7, 1}},
         "a level line: the middle lies between its row's ends"},
        {{{3, 0}, {3, 1}, {3, 2}, {3, 1}}, {{3, 0}, {3, 2}},
         "an upright line: the middle lies between its column's ends"},
        {{{2, 9}, {3, 8}, {4, 9}, {3, 10}}, {{2, 9}, {3, 8}, {4, 9}, {3, 10}}, "a diamond"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platefindv2::cornerpoints(c.points), c.corners);
    }
}

}  // namespace
