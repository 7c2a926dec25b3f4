// The candidate search makes its mask in one pass of its own. The mask, the
// derivative picture and the threshold must be, to the bit, those of the
// chain of library calls kept here: cvtColor, blur, Sobel, threshold with
// Otsu's level, morphologyEx's closing.
#include "platefindv1/fastpaths/edgemask.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platefindv1::edgehistogram;
using testhelpers::drawcar;
using testhelpers::everycolour;
using testhelpers::noisepicture;

// ---- the library's chain

struct searchmask {
    cv::Mat edges;
    int threshold = -1;
    cv::Mat mask;
};

cv::Mat librarycloseedges(const cv::Mat& edges, int threshold)
{
    cv::Mat mask;
    cv::threshold(edges, mask, threshold, 255.0, cv::THRESH_BINARY);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(17, 3), cv::Point(-1, -1));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    return mask;
}

searchmask librarychain(const cv::Mat& picture)
{
    searchmask result;
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, grey, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::Sobel(grey, result.edges, CV_8U, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat marked;
    result.threshold = cvFloor(cv::threshold(result.edges, marked, 0.0, 255.0, cv::THRESH_OTSU | cv::THRESH_BINARY));
    result.mask = librarycloseedges(result.edges, result.threshold);
    return result;
}

// ---- helpers

// Empty when both 8-bit pictures are the same, else how many pixels differ
// and where the first one is.
std::string difference(const cv::Mat& got, const cv::Mat& expected)
{
    if (got.size() != expected.size() || got.type() != expected.type())
        return "different sizes or types";
    int count = 0;
    std::ostringstream first;
    for (int row = 0; row < got.rows; ++row)
        for (int column = 0; column < got.cols; ++column)
            if (got.at<uchar>(row, column) != expected.at<uchar>(row, column) && count++ == 0)
                first << " first at column " << column << " row " << row << ": "
                      << int{got.at<uchar>(row, column)} << " instead of " << int{expected.at<uchar>(row, column)};
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ;" + first.str();
}

edgehistogram countvalues(const cv::Mat& grey)
{
    edgehistogram histogram{};
    for (int row = 0; row < grey.rows; ++row)
        for (int column = 0; column < grey.cols; ++column)
            ++histogram[grey.at<uchar>(row, column)];
    return histogram;
}

// Noise in blocks of 8 x 8 pixels: long edges that the closing joins and
// holes it fills.
cv::Mat blocks(cv::Size size, unsigned seed)
{
    const cv::Mat coarse = noisepicture(cv::Size((size.width + 7) / 8, (size.height + 7) / 8), seed);
    cv::Mat picture;
    cv::resize(coarse, picture, cv::Size(coarse.cols * 8, coarse.rows * 8), 0, 0, cv::INTER_NEAREST);
    return picture(cv::Rect(cv::Point(0, 0), size)).clone();
}

struct testpicture {
    std::string name;
    cv::Mat picture;
};

// Each size as noise, blocks and a drawn car: the sizes smaller than the
// filters (whose borders reflect more than once), odd widths that leave a
// remainder after the vector loops, heights around the depth of the rows
// the pass keeps (five rows of box sums, three smoothed rows).
std::vector<testpicture> testpictures()
{
    const cv::Size sizes[] = {
        {1, 1},   {1, 2},   {2, 1},  {1, 37},  {37, 1},  {2, 2},  {3, 3},  {3, 5},  {5, 3},
        {4, 4},   {17, 3},  {3, 17}, {33, 7},  {40, 2},  {40, 3}, {40, 4}, {40, 5}, {40, 6},
        {40, 7},  {40, 8},  {40, 9}, {101, 67}, {127, 31}, {255, 65}, {16, 16}, {64, 64}, {1, 300},
    };
    std::vector<testpicture> pictures;
    unsigned seed = 1;
    for (const cv::Size& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        pictures.push_back({"noise " + name, noisepicture(size, seed++)});
        pictures.push_back({"blocks " + name, blocks(size, seed++)});
        pictures.push_back({"car " + name, drawcar(size, {}, seed++)});
    }
    pictures.push_back({"car with plates 1153x865",
                        drawcar({1153, 865}, {{{300, 600}, {120, 26}, 0.0f}, {{800, 400}, {150, 32}, 12.0f}}, 7)});
    pictures.push_back({"blocks 4001x3001", blocks({4001, 3001}, 11)});
    return pictures;
}

// ---- the whole search mask

TEST(edgemask, matchesthelibrarychain)
{
    for (const testpicture& t : testpictures()) {
        SCOPED_TRACE(t.name);
        const searchmask expected = librarychain(t.picture);
        edgehistogram histogram{};
        cv::Mat mask = platefindv1::findedges(t.picture, histogram);
        EXPECT_EQ(difference(mask, expected.edges), "") << "the derivative";
        EXPECT_EQ(histogram, countvalues(expected.edges));
        const int threshold = platefindv1::otsuthreshold(histogram);
        EXPECT_EQ(threshold, expected.threshold);
        platefindv1::closeedges(mask, threshold);
        EXPECT_EQ(difference(mask, expected.mask), "") << "the closed mask";
    }
}

// The closing alone, at thresholds that leave many, some and no marks.
TEST(edgemask, closingmatchesthelibrary)
{
    const int thresholds[] = {0, 40, 128, 230, 254, 255};
    for (const testpicture& t : testpictures()) {
        if (t.picture.total() > 100000)
            continue;
        cv::Mat edges;
        cv::cvtColor(t.picture, edges, cv::COLOR_BGR2GRAY);
        for (const int threshold : thresholds) {
            SCOPED_TRACE(t.name + ", threshold " + std::to_string(threshold));
            cv::Mat mask = edges.clone();
            platefindv1::closeedges(mask, threshold);
            EXPECT_EQ(difference(mask, librarycloseedges(edges, threshold)), "");
        }
    }
}

TEST(edgemask, refusesapicturethatisnotbgr)
{
    edgehistogram histogram{};
    const cv::Mat pictures[] = {cv::Mat(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(10, 10, CV_16UC3, cv::Scalar::all(0))};
    for (const cv::Mat& picture : pictures) {
        SCOPED_TRACE(picture.empty() ? "empty" : std::to_string(picture.type()));
        try {
            platefindv1::findedges(picture, histogram);
            ADD_FAILURE() << "no error";
        } catch (const cv::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("CV_8UC3"), std::string::npos) << e.what();
        }
    }
}

// ---- the steps whose arithmetic is the library's

// Every BGR colour once: 4096 x 4096 pixels.
TEST(edgemask, greyofeverycolour)
{
    const cv::Mat picture = everycolour();
    cv::Mat expected, grey(picture.size(), CV_8UC1);
    cv::cvtColor(picture, expected, cv::COLOR_BGR2GRAY);
    for (int row = 0; row < picture.rows; ++row)
        platefindv1::greyrow(picture.ptr<uchar>(row), picture.cols, grey.ptr<uchar>(row));
    EXPECT_EQ(difference(grey, expected), "");
}

// Every sum of a 5 x 5 box, 0 to 25 x 255: a picture of 5 x 5 tiles, tile s
// holding values that add up to s, whose blur at the tile's centre covers
// just the tile.
TEST(edgemask, boxaverageofeverysum)
{
    constexpr int sums = 25 * 255 + 1;
    cv::Mat picture(5, 5 * sums, CV_8UC1);
    std::array<std::vector<std::uint16_t>, 5> rowsums;
    for (auto& row : rowsums)
        row.assign(sums, 0);
    for (int sum = 0; sum < sums; ++sum)
        for (int cell = 0; cell < 25; ++cell) {
            // The first sum % 25 cells one above the rest.
            const int value = sum / 25 + (cell < sum % 25 ? 1 : 0);
            picture.at<uchar>(cell / 5, 5 * sum + cell % 5) = static_cast<uchar>(value);
            rowsums[cell / 5][sum] = static_cast<std::uint16_t>(rowsums[cell / 5][sum] + value);
        }
    cv::Mat blurred;
    cv::blur(picture, blurred, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    std::vector<uchar> averages(sums);
    platefindv1::boxaveragerow({rowsums[0].data(), rowsums[1].data(), rowsums[2].data(), rowsums[3].data(),
                                rowsums[4].data()},
                               sums, averages.data());
    int wrong = 0;
    for (int sum = 0; sum < sums; ++sum)
        if (averages[sum] != blurred.at<uchar>(2, 5 * sum + 2) && wrong++ < 5)
            ADD_FAILURE() << "sum " << sum << ": " << int{averages[sum]} << " instead of "
                          << int{blurred.at<uchar>(2, 5 * sum + 2)};
    EXPECT_EQ(wrong, 0);
}

// Otsu's threshold from a histogram, as the library finds it in the picture.
TEST(edgemask, otsumatchesthelibrary)
{
    std::vector<testpicture> pictures;
    pictures.push_back({"constant", cv::Mat(40, 30, CV_8UC1, cv::Scalar(77))});
    pictures.push_back({"constant 0", cv::Mat(40, 30, CV_8UC1, cv::Scalar(0))});
    pictures.push_back({"constant 255", cv::Mat(40, 30, CV_8UC1, cv::Scalar(255))});
    // Two levels, in halves and with one level rare.
    cv::Mat halves(40, 30, CV_8UC1, cv::Scalar(10));
    halves.rowRange(20, 40) = 200;
    pictures.push_back({"two levels in halves", halves});
    cv::Mat onepixel(40, 30, CV_8UC1, cv::Scalar(90));
    onepixel.at<uchar>(3, 4) = 91;
    pictures.push_back({"two neighbouring levels, one pixel", onepixel});
    cv::Mat ends(1, 2, CV_8UC1);
    ends.at<uchar>(0, 0) = 0;
    ends.at<uchar>(0, 1) = 255;
    pictures.push_back({"0 and 255, one pixel each", ends});
    // Over 1 / FLT_EPSILON pixels, so that a single pixel at either end is
    // a bin the computation skips.
    cv::Mat rare = noisepicture({3000, 3000}, 5, CV_8UC1);
    cv::threshold(rare, rare, 200, 200, cv::THRESH_TRUNC);
    rare = rare / 2 + 20;
    rare.at<uchar>(0, 0) = 3;
    rare.at<uchar>(0, 1) = 250;
    pictures.push_back({"9 megapixels, single pixels at the ends", rare});
    for (unsigned seed = 1; seed <= 20; ++seed) {
        cv::Mat levels = noisepicture({97, 61}, seed, CV_8UC1);
        levels = levels / static_cast<double>(seed * 12) * static_cast<double>(seed * 12);
        pictures.push_back({"noise in steps of " + std::to_string(seed * 12), levels});
    }
    for (const testpicture& t : testpictures()) {
        edgehistogram histogram{};
        pictures.push_back({"derivative of " + t.name, platefindv1::findedges(t.picture, histogram)});
    }
    for (const testpicture& t : pictures) {
        SCOPED_TRACE(t.name);
        cv::Mat marked;
        const double expected = cv::threshold(t.picture, marked, 0.0, 255.0, cv::THRESH_OTSU | cv::THRESH_BINARY);
        EXPECT_EQ(platefindv1::otsuthreshold(countvalues(t.picture)), cvFloor(expected));
    }
}

}  // namespace
