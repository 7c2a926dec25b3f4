/*
 * Rewrites a rectangle's angle and sides without changing the area it covers.
 */
#include "platefindv2/stages.h"

#include <cmath>
#include <utility>

namespace platefindv2 {

cv::RotatedRect normalisecandidate(cv::RotatedRect rect)
{
    if (std::fabs(rect.angle) > 45.0f) {
        // Swapped sides and a quarter turn cancel out: 100 x 20 at -80 becomes 20 x 100 at -170,
        // then 10 below.
        std::swap(rect.size.width, rect.size.height);
        rect.angle = static_cast<float>(rect.angle - 90.0);
    }
    if (rect.angle > 90.0f)
        rect.angle = static_cast<float>(rect.angle - 180.0);
    else if (rect.angle < -90.0f)
        rect.angle = static_cast<float>(rect.angle + 180.0);
    return rect;
}

}  // namespace platefindv2
