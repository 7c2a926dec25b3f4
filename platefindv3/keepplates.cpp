#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {
namespace {

// The least score of a plate, chosen on the training data's validation split:
// there it keeps 94 to 96 % of the open-lpr and Romanian plates and 82 % of
// the Kaggle ones, with 0.2 crops per photo that match no plate.
constexpr float platescore = 0.4f;

}  // namespace

std::vector<detection> keepplates(std::vector<detection> found)
{
    found.erase(std::remove_if(found.begin(), found.end(), [](const detection& d) { return !(d.score >= platescore); }),
                found.end());
    return found;
}

}  // namespace platefindv3
