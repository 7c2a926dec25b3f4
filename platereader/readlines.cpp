/*
 * Reads the region as one line first; only if maybetwolines then holds are its upper and lower
 * parts read too, joined and passed to picklines.
 */
#include "platereader/stages.h"

namespace platereader {

std::vector<alternative> readlines(const cv::Mat& photo, const std::array<cv::Point2f, 4>& quad)
{
    std::vector<alternative> oneline = readtexts(straighten(photo, quad));
    if (!maybetwolines(quad, oneline))
        return oneline;
    const std::array<std::array<cv::Point2f, 4>, 2> lines = splitlines(quad);
    const auto readonce = [&](const std::array<cv::Point2f, 4>& line) {
        // One network pass per part, without the zoomed readings that readtexts may merge in.
        return decodetexts(runnetwork(makeinput(straighten(photo, line))));
    };
    return picklines(std::move(oneline), jointexts(readonce(lines[0]), readonce(lines[1])));
}

}  // namespace platereader
