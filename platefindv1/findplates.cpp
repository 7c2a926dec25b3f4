#include "platefindv1/stages.h"

#include "common/enginecommon.h"

#include <ctime>

namespace platefindv1 {
namespace {

constexpr const char* fileprefix = "licplate_v1_";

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

int findplates(const std::string& picture, const std::string& folder, std::vector<plate>& plates,
               seedclock clock)
{
    const cv::Mat source = platefind::readpicture(picture);
    if (source.empty())
        return -1;

    bool allwritten = true;
    const std::vector<cv::RotatedRect> candidates = findcandidates(source);
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const std::optional<cv::RotatedRect> refined = refinecandidate(source, candidates[index], clock());
        if (!refined)
            continue;  // the index names no file
        const cv::Mat crop = cropplate(source, *refined);
        const std::string file = platefind::cropfilename(folder, fileprefix, index);
        const bool written = platefind::writecrop(file, crop);
        allwritten = allwritten && written;
        plates.push_back({index, inpicture(*refined), file, written});
    }
    return allwritten ? 1 : -1;
}

}  // namespace platefindv1
