/*
 * Looks for plates only around expected boxes, one network pass for each. Results stay aligned
 * with those boxes: a miss leaves an empty entry instead of shortening the list.
 */
#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {

std::vector<std::optional<scoredbox>> followboxes(platenetwork& network, const cv::Mat& photo,
                                                  const std::vector<cv::Rect2f>& expected, float leastscore)
{
    std::vector<std::optional<scoredbox>> followed;
    for (const cv::Rect2f& box : expected) {
        // A box 40 wide gets zoom 2; one 10 wide would get 8 and is held to 4. The floor of 1
        // keeps a zero width from dividing.
        const double zoom = std::min(static_cast<double>(zoomedwidth / std::max(1.0f, box.width)), mostzoom);
        const scoredbox found = lookaround(network, photo, box, zoom);
        if (found.score >= leastscore && !found.box.empty())
            followed.emplace_back(found);
        else
            followed.emplace_back();
    }
    return followed;
}

std::vector<std::optional<platefind::plate>> followplates(const cv::Mat& photo, const std::vector<cv::Rect2f>& expected)
{
    std::vector<std::optional<platefind::plate>> followed;
    const std::vector<std::optional<scoredbox>> found = threaddetector().follow(photo, expected);
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (!found[k]) {
            followed.emplace_back();
            continue;
        }
        const cv::Rect position = croprectangle(found[k]->box, photo.size());
        // The rank here is the entry's index, not an order by score. The clone gives the crop its
        // own pixels, independent of the frame's buffer.
        followed.push_back(platefind::plate{k, position, found[k]->score, photo(position).clone()});
    }
    return followed;
}

}  // namespace platefindv3
