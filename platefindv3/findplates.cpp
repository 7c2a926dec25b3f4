#include "platefindv3/stages.h"

#include "common/enginecommon.h"

#include <algorithm>

namespace platefindv3 {

int findplates(const std::string& picture, const std::string& folder, std::vector<plate>& plates)
{
    const cv::Mat photo = platefind::readpicture(picture);
    if (photo.empty())
        return -1;

    const double scale = networkscale(photo.size());
    const cv::Mat output = runnetwork(makeblob(scalephoto(photo, scale)));
    const std::vector<detection> found = suppressoverlaps(
        refinesmallplates(photo, suppressoverlaps(tophoto(findpeaks(output), scale, photo.size())), scale));

    const std::size_t before = plates.size();
    writecropfiles(found, photo, folder, plates);
    const bool allwritten = std::all_of(plates.begin() + static_cast<std::ptrdiff_t>(before), plates.end(),
                                        [](const plate& p) { return p.written; });
    return allwritten ? 1 : -1;
}

}  // namespace platefindv3
