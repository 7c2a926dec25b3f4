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

}  // namespace

std::vector<alternative> readlines(const cv::Mat& photo, const std::array<cv::Point2f, 4>& quad)
{
    std::vector<alternative> oneline = readtexts(straighten(photo, quad));
    if (proportion(quad) >= twolinesproportion || oneline.front().confidence >= surereading)
        return oneline;
    const std::array<std::array<cv::Point2f, 4>, 2> lines = splitlines(quad);
    const auto readonce = [&](const std::array<cv::Point2f, 4>& line) {
        return decodetexts(runnetwork(makeinput(straighten(photo, line))));
    };
    std::vector<alternative> twolines = jointexts(readonce(lines[0]), readonce(lines[1]));
    if (twolines.empty() || twolines.front().confidence < leastconfidence ||
        twolines.front().confidence <= twolinesshare * oneline.front().confidence)
        return oneline;
    return twolines;
}

}  // namespace platereader
