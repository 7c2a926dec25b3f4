/*
 * Makes a two-level picture of each colour crop: the largest channel per pixel, then a threshold
 * that Otsu's method picks for that crop alone.
 */
#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace platefindv2 {
namespace {

// Otsu picks the level from the histogram; this one is passed but not used.
constexpr double unusedlevel = 100.0;

}  // namespace

cv::Mat valueplane(const cv::Mat& picture)
{
    // An empty crop from extractcrops raises here, and binarisecrops then returns no plates, not
    // even those already done.
    CV_Assert(picture.type() == CV_8UC3 && !picture.empty());
    cv::Mat value(picture.size(), CV_8UC1);
    const int rows = picture.rows, columns = picture.cols;
    for (int y = 0; y < rows; ++y) {
        const uchar* bgr = picture.ptr<uchar>(y);
        uchar* out = value.ptr<uchar>(y);
        // The V of HSV without the other two planes: blue 40, green 90, red 200 gives 200.
        for (int x = 0; x < columns; ++x)
            out[x] = std::max({bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]});
    }
    return value;
}

cv::Mat binarisecrop(const cv::Mat& crop)
{
    cv::Mat binarised;
    // Values above the chosen level become 255, those equal to it 0.
    cv::threshold(valueplane(crop), binarised, unusedlevel, 255.0, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binarised;
}

std::vector<platefind::plate> binarisecrops(const std::vector<crop>& crops)
{
    std::vector<platefind::plate> plates;
    for (std::size_t rank = 0; rank < crops.size(); ++rank)
        plates.push_back({rank, crops[rank].position, std::nullopt, binarisecrop(crops[rank].picture)});
    return plates;
}

}  // namespace platefindv2
