/*
 * Cuts each found box out of the photo, writes it to a file numbered by its place in the list, and
 * appends a record that tells whether the write succeeded.
 */
#include "platefindv3/stages.h"

#include "common/enginecommon.h"

namespace platefindv3 {
namespace {

constexpr const char* fileprefix = "licplate_v3_";

}  // namespace

void writecropfiles(const std::vector<detection>& found, const cv::Mat& photo, const std::string& folder,
                    std::vector<plate>& plates)
{
    for (std::size_t rank = 0; rank < found.size(); ++rank) {
        // Clipped to the photo, as taking photo(position) requires; that view shares the photo's
        // pixels.
        const cv::Rect position = croprectangle(found[rank].box, photo.size());
        const std::string file = platefind::cropfilename(folder, fileprefix, rank);
        // A file that cannot be written does not stop the others.
        const bool written = platefind::writecrop(file, photo(position));
        plates.push_back({rank, found[rank].box, position, found[rank].score, file, written});
    }
}

}  // namespace platefindv3
