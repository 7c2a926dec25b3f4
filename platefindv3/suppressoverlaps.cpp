/*
 * Greedy suppression: each box is compared only with those already kept, so one that overlaps just
 * a dropped box survives.
 */
#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {
std::vector<scoredbox> suppressoverlaps(std::vector<scoredbox> found, float limit, std::size_t most)
{
    std::stable_sort(found.begin(), found.end(),
                     [](const scoredbox& a, const scoredbox& b) { return a.score > b.score; });
    std::vector<scoredbox> kept;
    for (const scoredbox& candidate : found) {
        // Tested before adding, so a `most` of 0 gives an empty list.
        if (kept.size() == most)
            break;
        const bool same = std::any_of(kept.begin(), kept.end(),
                                      [&](const scoredbox& k) { return overlap(k.box, candidate.box) > limit; });
        if (!same)
            kept.push_back(candidate);
    }
    return kept;
}

}  // namespace platefindv3
