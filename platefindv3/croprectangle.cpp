#include "platefindv3/stages.h"

#include <algorithm>
#include <cmath>

namespace platefindv3 {
namespace {

// Share of the box's height added on every side, so that a box that is a
// little short of the plate still holds all of it. 0.05 loses almost none of
// the crops' overlaps with the plate boxes of the training data's validation
// split; 0.1 lost 1 to 8 % of its plates at IoU 0.5.
constexpr float marginshare = 0.05f;

}  // namespace

cv::Rect croprectangle(const cv::Rect2f& box, cv::Size photo)
{
    const float margin = marginshare * box.height;
    const int left = std::max(0, static_cast<int>(std::floor(box.x - margin)));
    const int top = std::max(0, static_cast<int>(std::floor(box.y - margin)));
    const int right = std::min(photo.width, static_cast<int>(std::ceil(box.x + box.width + margin)));
    const int bottom = std::min(photo.height, static_cast<int>(std::ceil(box.y + box.height + margin)));
    return {left, top, right - left, bottom - top};
}

}  // namespace platefindv3
