#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {
namespace {

// The least score of a plate, chosen on the training data's validation split
// against 0.42 and 0.45, which lost small plates there for hardly fewer crops
// on scenes without plates (the figures, per model, are in train/README.md).
constexpr float platescore = 0.4f;

}  // namespace

std::vector<detection> keepplates(std::vector<detection> found)
{
    found.erase(std::remove_if(found.begin(), found.end(), [](const detection& d) { return !(d.score >= platescore); }),
                found.end());
    return found;
}

}  // namespace platefindv3
