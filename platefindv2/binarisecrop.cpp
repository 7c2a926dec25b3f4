#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

namespace platefindv2 {
namespace {

constexpr int valueplane = 2;  // of hue, saturation, value: the largest of B, G, R
// Otsu picks the level from the histogram; this one is passed but not used.
constexpr double unusedlevel = 100.0;

}  // namespace

cv::Mat binarisecrop(const cv::Mat& crop)
{
    cv::Mat hsv;
    cv::cvtColor(crop, hsv, cv::COLOR_BGR2HSV, 0);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    cv::Mat binarised;
    cv::threshold(planes[valueplane], binarised, unusedlevel, 255.0, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binarised;
}

}  // namespace platefindv2
