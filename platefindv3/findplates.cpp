#include "platefindv3/stages.h"

namespace platefindv3 {

std::vector<scoredbox> findboxes(platenetwork& network, const cv::Mat& photo, float leastscore)
{
    const double scale = networkscale(photo.size());
    const cv::Mat output = runnetwork(network, makeblob(scalephoto(photo, scale)));
    const std::vector<scoredbox> candidates = suppressoverlaps(tophoto(findpeaks(output), scale, photo.size()));
    return suppressoverlaps(keepplates(refinesmallplates(network, photo, candidates, scale), leastscore));
}

std::vector<platefind::plate> findplates(const cv::Mat& photo)
{
    return cutcrops(findboxes(embeddednetwork(), photo, platescore), photo);
}

}  // namespace platefindv3
