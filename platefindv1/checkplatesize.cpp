#include "platefindv1/stages.h"

#include <cmath>

namespace platefindv1 {
namespace {

// The ratio window is +-40 % around the plate's ratio, evaluated in double.
constexpr double ratiotolerance = 0.4;
constexpr double lowerratio = plateratio - plateratio * ratiotolerance;  // 2.8363199999999997
constexpr double upperratio = plateratio + plateratio * ratiotolerance;  // 6.61808

}  // namespace

bool checkplatesize(cv::RotatedRect rect)
{
    const double width = rect.size.width;
    const double height = rect.size.height;
    // Truncated toward zero, kept in double: the same whole number as an integer
    // truncation, without overflow for giant rectangles.
    const double area = std::trunc(width * height);
    if (area < smallestplatearea || area > largestplatearea)
        return false;
    // An area of at least the smallest means neither side is 0, so both
    // divisions are defined. The ratio is taken long side over short side.
    double ratio = width / height;
    if (ratio < 1)
        ratio = height / width;
    return ratio >= lowerratio && ratio <= upperratio;
}

}  // namespace platefindv1
