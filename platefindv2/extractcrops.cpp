#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace platefindv2 {
namespace {

// Share of a box's width plus height added as a margin on every side.
constexpr float marginshare = 0.03f;

// Start of a crop range: the widened box's start scaled and rounded up, or 0
// when the margin reaches the border.
int cropstart(int start, float margin, float scale)
{
    const float widened = static_cast<float>(start) - margin;
    return widened > 0.0f ? static_cast<int>(std::ceil(widened * scale)) : 0;
}

// Exclusive end of a crop range: the widened box's end scaled and rounded up,
// kept below the last pixel (so the last row or column is never included).
int cropend(int end, float margin, float scale, int pixels)
{
    const float scaled = std::ceil((static_cast<float>(end) + margin) * scale);
    return scaled < static_cast<float>(pixels) ? static_cast<int>(scaled) : pixels - 1;
}

}  // namespace

cv::Rect croprectangle(const cv::Rect& box, cv::Size source, float sx, float sy)
{
    const float margin = static_cast<float>(box.width + box.height) * marginshare;
    const int left = cropstart(box.x, margin, sx);
    const int top = cropstart(box.y, margin, sy);
    const int right = cropend(box.x + box.width, margin, sx, source.width);
    const int bottom = cropend(box.y + box.height, margin, sy, source.height);
    return {left, top, right - left, bottom - top};
}

std::vector<crop> extractcrops(const std::vector<candidate>& candidates, const cv::Mat& source, float sx, float sy)
{
    std::vector<crop> crops;
    for (const candidate& c : candidates) {
        const cv::Rect position = croprectangle(cv::boundingRect(c.points), source.size(), sx, sy);
        // Rows top to bottom - 1, columns left to right - 1. A reversed range
        // (a box at the border of a tiny picture) raises; an empty one gives
        // an empty crop, which raises when it is binarised.
        const cv::Mat region(source, cv::Range(position.y, position.y + position.height),
                             cv::Range(position.x, position.x + position.width));
        crops.push_back({position, region.clone()});
    }
    return crops;
}

}  // namespace platefindv2
