#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {

std::vector<std::optional<platefind::plate>> followplates(const cv::Mat& photo, const std::vector<cv::Rect2f>& expected)
{
    platenetwork& network = embeddednetwork();
    std::vector<std::optional<platefind::plate>> followed;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const cv::Rect2f& box = expected[k];
        const double zoom = std::min(static_cast<double>(zoomedwidth / std::max(1.0f, box.width)), mostzoom);
        const scoredbox found = lookaround(network, photo, box, zoom);
        if (!(found.score >= platescore) || found.box.empty()) {
            followed.emplace_back();
            continue;
        }
        const cv::Rect position = croprectangle(found.box, photo.size());
        followed.push_back(platefind::plate{k, position, found.score, photo(position).clone()});
    }
    return followed;
}

}  // namespace platefindv3
