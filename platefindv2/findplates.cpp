/*
 * Searches a reduced copy of the picture but cuts the crops from the full-size source.
 */
#include "platefindv2/stages.h"

namespace platefindv2 {

std::vector<platefind::plate> findplates(const cv::Mat& source)
{
    const cv::Mat scaled = scalepicture(source);
    // The copy ignores the aspect ratio, so each axis needs its own factor: 1280 x 720 gives 4 and
    // 3.
    const float sx = scalefactor(source.cols, scaled.cols);
    const float sy = scalefactor(source.rows, scaled.rows);

    edgecandidates found = findedgecandidates(scaled);
    filterbyarea(found.candidates, found.edgemask.rows, found.edgemask.cols);
    rankcandidates(found.candidates, scaled);
    return binarisecrops(extractcrops(found.candidates, source, sx, sy));
}

}  // namespace platefindv2
