/*
 * Drops boxes scoring below leastscore and keeps the others in order; the negated comparison drops
 * a NaN score too.
 */
#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {

std::vector<scoredbox> keepplates(std::vector<scoredbox> found, float leastscore)
{
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const scoredbox& candidate) { return !(candidate.score >= leastscore); }),
                found.end());
    return found;
}

}  // namespace platefindv3
