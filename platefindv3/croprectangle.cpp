/*
 * Rounds a box outward to whole pixels, so partly covered ones are kept, and clips it to the
 * photo: x 10.4 with width 20.2 gives left 10, right 31 (exclusive), width 21.
 */
#include "platefindv3/stages.h"

#include <algorithm>
#include <cmath>

namespace platefindv3 {

cv::Rect croprectangle(const cv::Rect2f& box, cv::Size photo)
{
    const int left = std::max(0, static_cast<int>(std::floor(box.x)));
    const int top = std::max(0, static_cast<int>(std::floor(box.y)));
    const int right = std::min(photo.width, static_cast<int>(std::ceil(box.x + box.width)));
    const int bottom = std::min(photo.height, static_cast<int>(std::ceil(box.y + box.height)));
    return {left, top, right - left, bottom - top};
}

}  // namespace platefindv3
