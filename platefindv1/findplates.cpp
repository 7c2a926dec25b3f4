#include "platefindv1/stages.h"

#include <ctime>

namespace platefindv1 {
namespace {

// The refined rectangle lies in fill-mask coordinates, one pixel right of and
// below the picture's.
cv::RotatedRect inpicture(cv::RotatedRect refined)
{
    refined.center -= cv::Point2f(1.0f, 1.0f);
    return refined;
}

}  // namespace

unsigned clockseed()
{
    return static_cast<unsigned>(std::time(nullptr));
}

std::vector<platefind::plate> findplates(const cv::Mat& source, seedclock clock)
{
    std::vector<platefind::plate> plates;
    const std::vector<cv::RotatedRect> candidates = findcandidates(source);
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const std::optional<cv::RotatedRect> refined = refinecandidate(source, candidates[index], clock());
        if (refined)
            plates.push_back({index, inpicture(*refined), std::nullopt, cropplate(source, *refined)});
    }
    return plates;
}

}  // namespace platefindv1
