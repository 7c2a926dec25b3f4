/*
 * Fits rectangles and brings their angles into the range the engines expect.
 */
#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace platefind {

cv::RotatedRect tolegacyangle(cv::RotatedRect rect)
{
    // -0 compares equal to 0, so it is turned as well.
    while (rect.angle >= 0.0f) {
        // A 40 x 10 rectangle at 90 becomes 10 x 40 at 0, then 40 x 10 at -90.
        rect.angle = rect.angle - 90.0f;
        std::swap(rect.size.width, rect.size.height);
    }
    while (rect.angle < -90.0f) {
        rect.angle = rect.angle + 90.0f;
        std::swap(rect.size.width, rect.size.height);
    }
    return rect;
}

cv::RotatedRect fitrectangle(const std::vector<cv::Point>& points)
{
    return tolegacyangle(cv::minAreaRect(points));
}

}  // namespace platefind
