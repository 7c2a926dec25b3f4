#include "platefindv2/stages.h"

#include <cmath>

namespace platefindv2 {
namespace {

// Fractions of the mask's area (rows x columns) a plate's rectangle lies
// strictly between: 537.6 and 4224 pixels at 320 x 240.
constexpr double smallestshare = 0.007;
constexpr double largestshare = 0.055;

}  // namespace

void filterbyarea(std::vector<candidate>& candidates, int rows, int columns)
{
    const double lower = rows * smallestshare * columns;
    const double upper = rows * largestshare * columns;
    std::size_t i = 0;
    while (i < candidates.size()) {
        const cv::Size2f size = candidates[i].rectangle.size;
        const float area = std::fabs(size.width * size.height);
        if (lower < area && area < upper) {
            ++i;
            continue;
        }
        // The next candidate moves into place i and is tested there.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace platefindv2
