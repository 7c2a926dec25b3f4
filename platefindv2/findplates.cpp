#include "platefindv2/stages.h"

namespace platefindv2 {

std::vector<plate> findplates(const cv::Mat& source)
{
    const cv::Mat scaled = scalepicture(source);
    const float sx = scalefactor(source.cols, scaled.cols);
    const float sy = scalefactor(source.rows, scaled.rows);

    edgecandidates found = findedgecandidates(scaled);
    filterbyarea(found.candidates, found.outlines, found.edgemask.rows, found.edgemask.cols);
    rankcandidates(found.candidates, found.outlines, scaled);
    return binarisecrops(extractcrops(found.outlines, source, sx, sy));
}

}  // namespace platefindv2
