/*
 * Turns boxes into plates in the order given, which sets their ranks.
 */
#include "platefindv3/stages.h"

namespace platefindv3 {

std::vector<platefind::plate> cutcrops(const std::vector<scoredbox>& found, const cv::Mat& photo)
{
    std::vector<platefind::plate> plates;
    for (std::size_t rank = 0; rank < found.size(); ++rank) {
        const cv::Rect position = croprectangle(found[rank].box, photo.size());
        // photo(position) only refers to the photo's pixels; clone gives the plate its own.
        plates.push_back({rank, position, found[rank].score, photo(position).clone()});
    }
    return plates;
}

}  // namespace platefindv3
