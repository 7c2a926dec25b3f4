#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {
namespace {

// Intersection over union above which the lower-scoring of two boxes is taken
// for the same plate: plates side by side do not overlap, one above the other
// barely.
constexpr float overlaplimit = 0.3f;
// The most plates one photo gives.
constexpr std::size_t mostplates = 16;

}  // namespace

float overlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const float common = (a & b).area();
    const float joined = a.area() + b.area() - common;
    return joined > 0.0f ? common / joined : 0.0f;
}

std::vector<detection> suppressoverlaps(std::vector<detection> found)
{
    std::stable_sort(found.begin(), found.end(),
                     [](const detection& a, const detection& b) { return a.score > b.score; });
    std::vector<detection> kept;
    for (const detection& d : found) {
        if (kept.size() == mostplates)
            break;
        const bool same = std::any_of(kept.begin(), kept.end(),
                                      [&](const detection& k) { return overlap(k.box, d.box) > overlaplimit; });
        if (!same)
            kept.push_back(d);
    }
    return kept;
}

}  // namespace platefindv3
