#include "platefindv3/stages.h"

#include <algorithm>
#include <cmath>

namespace platefindv3 {

std::vector<detection> tophoto(const std::vector<detection>& found, double scale, cv::Size photo)
{
    const auto inphoto = [&](double value, int pixels) {
        return static_cast<float>(std::clamp(value / scale, 0.0, static_cast<double>(pixels)));
    };
    std::vector<detection> boxes;
    for (const detection& d : found) {
        const double x1 = static_cast<double>(d.box.x) + d.box.width;
        const double y1 = static_cast<double>(d.box.y) + d.box.height;
        // A model may give anything; what is not a number is no box.
        if (!std::isfinite(d.box.x) || !std::isfinite(d.box.y) || !std::isfinite(x1) || !std::isfinite(y1))
            continue;
        const float left = inphoto(d.box.x, photo.width), right = inphoto(x1, photo.width);
        const float top = inphoto(d.box.y, photo.height), bottom = inphoto(y1, photo.height);
        if (right > left && bottom > top)
            boxes.push_back({cv::Rect2f(left, top, right - left, bottom - top), d.score});
    }
    return boxes;
}

}  // namespace platefindv3
