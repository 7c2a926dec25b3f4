#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace platefindv2 {
namespace {

// The closing element's half sizes are these fractions of the mask's columns
// and rows, rounded up: 7 and 2 pixels at 320 x 240, so the closing bridges
// the gaps between the strokes of neighbouring characters along a row.
constexpr double columnsperhalfwidth = 50.0;
constexpr double rowsperhalfheight = 150.0;
// grey levels: the closed gradient above this counts as edge. Fixed, not Otsu.
constexpr double edgelevel = 175.0;

int halfsize(int pixels, double divisor)
{
    const float quotient = static_cast<float>(pixels / divisor);
    return static_cast<int>(std::ceil(quotient));
}

}  // namespace

cv::Mat buildedgemask(const cv::Mat& scaled)
{
    cv::Mat grey;
    cv::cvtColor(scaled, grey, cv::COLOR_BGR2GRAY, 0);
    cv::Mat gradient;
    cv::Sobel(grey, gradient, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat mask;
    cv::convertScaleAbs(gradient, mask, 1.0, 0.0);

    const int kx = halfsize(mask.cols, columnsperhalfwidth);
    const int ky = halfsize(mask.rows, rowsperhalfheight);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kx + 1, 2 * ky + 1));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    cv::threshold(mask, mask, edgelevel, 255.0, cv::THRESH_BINARY);
    return mask;
}

}  // namespace platefindv2
