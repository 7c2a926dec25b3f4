#include "platefindv2/stages.h"

#include "common/enginecommon.h"

namespace platefindv2 {
namespace {

constexpr const char* fileprefix = "licplate_v2_";

}  // namespace

void writecropfiles(const std::vector<crop>& crops, const std::string& folder, std::vector<plate>& plates)
{
    for (std::size_t rank = 0; rank < crops.size(); ++rank) {
        const cv::Mat binarised = binarisecrop(crops[rank].picture);
        const std::string file = platefind::cropfilename(folder, fileprefix, rank);
        // A file that cannot be written does not stop the others.
        const bool written = platefind::writecrop(file, binarised);
        plates.push_back({rank, crops[rank].position, file, written});
    }
}

}  // namespace platefindv2
