/*
 * Turns boxes from network pixels into photo pixels by dividing their edges by the scale, leaving
 * out those with no area inside the photo.
 */
#include "platefindv3/stages.h"

#include <algorithm>
#include <cmath>

namespace platefindv3 {

std::vector<scoredbox> tophoto(const std::vector<scoredbox>& found, double scale, cv::Size photo)
{
    // Edges are clamped, not widths: at scale 0.5, x from -10 to 40 becomes 0 to 80.
    const auto inphoto = [&](double value, int pixels) {
        return static_cast<float>(std::clamp(value / scale, 0.0, static_cast<double>(pixels)));
    };
    std::vector<scoredbox> boxes;
    for (const scoredbox& candidate : found) {
        const cv::Rect2f& box = candidate.box;
        const double x1 = static_cast<double>(box.x) + box.width;
        const double y1 = static_cast<double>(box.y) + box.height;
        // A model may give anything; what is not a number is no box.
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(x1) || !std::isfinite(y1))
            continue;
        const float left = inphoto(box.x, photo.width), right = inphoto(x1, photo.width);
        const float top = inphoto(box.y, photo.height), bottom = inphoto(y1, photo.height);
        // A box wholly outside the photo has both edges clamped to the same border, so it fails
        // here.
        if (right > left && bottom > top)
            boxes.push_back({cv::Rect2f(left, top, right - left, bottom - top), candidate.score});
    }
    return boxes;
}

}  // namespace platefindv3
