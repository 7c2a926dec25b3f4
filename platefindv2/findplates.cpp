#include "platefindv2/stages.h"

#include "common/enginecommon.h"

#include <algorithm>

namespace platefindv2 {

int findplates(const std::string& picture, const std::string& folder, std::vector<plate>& plates)
{
    const cv::Mat source = platefind::readpicture(picture);
    if (source.empty())
        return -1;

    const cv::Mat scaled = scalepicture(source);
    const float sx = scalefactor(source.cols, scaled.cols);
    const float sy = scalefactor(source.rows, scaled.rows);

    edgecandidates found = findedgecandidates(scaled);
    filterbyarea(found.candidates, found.outlines, found.edgemask.rows, found.edgemask.cols);
    rankcandidates(found.candidates, found.outlines, scaled);
    // Every crop exists before the first file is written.
    const std::vector<crop> crops = extractcrops(found.outlines, source, sx, sy);

    const std::size_t before = plates.size();
    writecropfiles(crops, folder, plates);
    const bool allwritten =
        std::all_of(plates.begin() + static_cast<std::ptrdiff_t>(before), plates.end(), [](const plate& p) { return p.written; });
    return allwritten ? 1 : -1;
}

}  // namespace platefindv2
