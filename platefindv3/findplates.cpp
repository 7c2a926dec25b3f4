#include "platefindv3/stages.h"

namespace platefindv3 {

std::vector<plate> findplates(const cv::Mat& photo)
{
    const double scale = networkscale(photo.size());
    const cv::Mat output = runnetwork(makeblob(scalephoto(photo, scale)));
    const std::vector<detection> found = suppressoverlaps(
        refinesmallplates(photo, suppressoverlaps(tophoto(findpeaks(output), scale, photo.size())), scale));
    return cutcrops(found, photo);
}

}  // namespace platefindv3
