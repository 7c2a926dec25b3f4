#include "platereader/stages.h"

namespace platereader {
namespace {

// The region's width along its text over its height across it.
double proportion(const std::array<cv::Point2f, 4>& quad)
{
    const double along = cv::norm(quad[1] - quad[0]) + cv::norm(quad[2] - quad[3]);
    const double across = cv::norm(quad[3] - quad[0]) + cv::norm(quad[2] - quad[1]);
    return across > 0.0 ? along / across : 0.0;
}

// How surely one line read a text: nothing read, however surely, is no
// text to hold against two lines, as two lines squeezed into one read as
// nothing.
float textconfidence(const std::vector<alternative>& oneline)
{
    return oneline.empty() || oneline.front().text.empty() ? 0.0f : oneline.front().confidence;
}

}  // namespace

bool maybetwolines(const std::array<cv::Point2f, 4>& quad, const std::vector<alternative>& oneline)
{
    return proportion(quad) < twolinesproportion && textconfidence(oneline) < surereading;
}

std::vector<alternative> picklines(std::vector<alternative> oneline, std::vector<alternative> twolines)
{
    if (twolines.empty() || twolines.front().confidence < leastconfidence ||
        twolines.front().confidence <= twolinesshare * textconfidence(oneline))
        return oneline;
    return twolines;
}

}  // namespace platereader
