#include "platefindv1/stages.h"

#include <cmath>

namespace platefindv1 {
namespace {

// 4.7272: width over height of a plate. The ratio window is +-40 % around it,
// evaluated in double; the area window runs from a plate 15 to one 125 pixels
// high (4.7272 * 15^2 = 1063.62, 4.7272 * 125^2 = 73862.5), fraction dropped.
constexpr double plateratio = 4.7272;
constexpr double ratiotolerance = 0.4;
constexpr double lowerratio = plateratio - plateratio * ratiotolerance;  // 2.8363199999999997
constexpr double upperratio = plateratio + plateratio * ratiotolerance;  // 6.61808
constexpr double smallestarea = 1063;  // pixels
constexpr double largestarea = 73862;  // pixels

}  // namespace

bool checkplatesize(cv::RotatedRect rect)
{
    const double width = rect.size.width;
    const double height = rect.size.height;
    // Truncated toward zero, kept in double: the same whole number as an integer
    // truncation, without overflow for giant rectangles.
    const double area = std::trunc(width * height);
    if (area < smallestarea || area > largestarea)
        return false;
    // An area of at least 1063 means neither side is 0, so both divisions are
    // defined. The ratio is taken long side over short side.
    double ratio = width / height;
    if (ratio < 1)
        ratio = height / width;
    return ratio >= lowerratio && ratio <= upperratio;
}

}  // namespace platefindv1
