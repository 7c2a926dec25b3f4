/*
 * Turns either kind of plate position into corners or an upright box, and measures how far two
 * boxes coincide.
 */
#include "common/plate.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace platefind {
namespace {

cv::RotatedRect turned(const cv::RotatedRect& rectangle)
{
    return rectangle;
}

cv::RotatedRect turned(const cv::Rect& box)
{
    const cv::Point2f size(static_cast<float>(box.width), static_cast<float>(box.height));
    // The centre is the corner plus half the size: a 4 x 2 box at (10, 20) gives (12, 21).
    return cv::RotatedRect(cv::Point2f(box.tl()) + 0.5f * size, cv::Size2f(size.x, size.y), 0.0f);
}

}  // namespace

std::array<cv::Point2f, 4> platecorners(const plateposition& position)
{
    std::array<cv::Point2f, 4> corners;
    std::visit([&](const auto& shape) { turned(shape).points(corners.data()); }, position);
    return corners;
}

cv::Rect boundingbox(const plateposition& position)
{
    // Returned untouched, since boundingRect counts the far corners in and would make a box 4 wide
    // 5 wide.
    if (const auto* box = std::get_if<cv::Rect>(&position))
        return *box;
    const std::array<cv::Point2f, 4> corners = platecorners(position);
    return cv::boundingRect(std::vector<cv::Point2f>(corners.begin(), corners.end()));
}

float overlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    // Two 2 x 2 boxes sharing half give 2 / (4 + 4 - 2), a third.
    const float common = (a & b).area();
    const float joined = a.area() + b.area() - common;
    return joined > 0.0f ? common / joined : 0.0f;
}

}  // namespace platefind
