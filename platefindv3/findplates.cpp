/*
 * Searches a whole photo for plates, at one scale and, when no candidate is sure or a sure one is
 * very wide, also at half of it. The merged candidates are suppressed, small ones refined, weak
 * ones dropped, and the rest suppressed again.
 */
#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {

std::vector<scoredbox> searchphoto(platenetwork& network, const cv::Mat& photo, double scale)
{
    const cv::Mat output = runnetwork(network, makeblob(scalephoto(photo, scale)));
    return tophoto(findpeaks(output), scale, photo.size());
}

std::vector<scoredbox> findboxes(platenetwork& network, const cv::Mat& photo, float leastscore, float limit,
                                 std::size_t most)
{
    const double scale = networkscale(photo.size());
    std::vector<scoredbox> candidates = searchphoto(network, photo, scale);
    const auto plate = [](const scoredbox& b) { return b.score >= platescore; };
    const auto wideplate = [&plate, scale](const scoredbox& b) { return plate(b) && b.box.width * scale >= widecandidate; };
    // An empty list counts as none too. A 4000 x 3000 photo has scale 0.5, so a sure candidate 384
    // photo pixels wide triggers the second search.
    if (std::none_of(candidates.begin(), candidates.end(), plate) ||
        std::any_of(candidates.begin(), candidates.end(), wideplate)) {
        // Only what the plain search cannot see whole: smaller boxes it sees better.
        for (const scoredbox& b : searchphoto(network, photo, scale * closeupscale))
            if (b.box.width * scale >= closeupwidth)
                candidates.push_back(b);
    }
    // Suppressing first spares small duplicates a network pass each; refining then changes scores
    // and boxes, so order and overlaps must be settled again.
    candidates = suppressoverlaps(std::move(candidates), limit, most);
    return suppressoverlaps(keepplates(refinesmallplates(network, photo, candidates, scale), leastscore), limit, most);
}

detector& threaddetector()
{
    thread_local detector engine(embeddedmodel());
    return engine;
}

std::vector<platefind::plate> findplates(const cv::Mat& photo)
{
    return cutcrops(threaddetector().detect(photo), photo);
}

}  // namespace platefindv3
