#include "platefindv3/stages.h"

namespace platefindv3 {

std::vector<platefind::plate> findplates(const cv::Mat& photo)
{
    const double scale = networkscale(photo.size());
    const cv::Mat output = runnetwork(makeblob(scalephoto(photo, scale)));
    const std::vector<detection> candidates = suppressoverlaps(tophoto(findpeaks(output), scale, photo.size()));
    const std::vector<detection> found = suppressoverlaps(keepplates(refinesmallplates(photo, candidates, scale)));
    return cutcrops(found, photo);
}

}  // namespace platefindv3
