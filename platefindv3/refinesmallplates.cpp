#include "platefindv3/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace platefindv3 {
namespace {

// The patch around (cx, cy) in photo pixels, enlarged by zoom: patch pixel
// (u, v) shows photo point (cx, cy) + ((u, v) - patchside / 2) / zoom; what
// lies outside the photo is black, as the search's padding. Unpadded, the
// patch's centre is its output's.
cv::Mat zoomedpatch(const cv::Mat& photo, cv::Point2d centre, double zoom)
{
    const double half = 0.5 * patchside;
    const cv::Matx23d transform(zoom, 0.0, half - centre.x * zoom, 0.0, zoom, half - centre.y * zoom);
    cv::Mat patch;
    cv::warpAffine(photo, patch, transform, cv::Size(patchside, patchside), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return patch;
}

// The highest-scoring cell of the patch's central cells (of equal ones, the
// first in row-major order).
scoredbox bestcentralcell(const cv::Mat& output)
{
    const int middle = output.size[2] / 2;
    scoredbox best{{}, -1.0f};
    for (int row = middle - centrecells; row < middle + centrecells; ++row)
        for (int column = middle - centrecells; column < middle + centrecells; ++column) {
            const scoredbox cell = cellbox(output, row, column);
            if (cell.score > best.score)
                best = cell;
        }
    return best;
}

}  // namespace

scoredbox lookaround(platenetwork& network, const cv::Mat& photo, const cv::Rect2f& box, double zoom)
{
    const cv::Point2d centre(box.x + 0.5 * box.width, box.y + 0.5 * box.height);
    scoredbox found = bestcentralcell(runnetwork(network, makeblob(zoomedpatch(photo, centre, zoom))));
    // Back from patch pixels to photo pixels, clipped to the photo.
    const double half = 0.5 * patchside;
    const double left = std::max(0.0, centre.x + (found.box.x - half) / zoom);
    const double top = std::max(0.0, centre.y + (found.box.y - half) / zoom);
    const double right = std::min<double>(photo.cols, centre.x + (found.box.br().x - half) / zoom);
    const double bottom = std::min<double>(photo.rows, centre.y + (found.box.br().y - half) / zoom);
    found.box = right > left && bottom > top
                    ? cv::Rect2f(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                                 static_cast<float>(bottom - top))
                    : cv::Rect2f();
    return found;
}

std::vector<scoredbox> refinesmallplates(platenetwork& network, const cv::Mat& photo, std::vector<scoredbox> found,
                                         double scale)
{
    for (scoredbox& candidate : found) {
        const cv::Rect2f& box = candidate.box;
        if (box.width * scale >= smallwidth)
            continue;
        const double zoom = std::clamp(static_cast<double>(zoomedwidth / box.width), scale, mostzoom * scale);
        const scoredbox second = lookaround(network, photo, box, zoom);
        candidate.score = 0.5f * (candidate.score + second.score);
        if (second.score >= refinedscore && !second.box.empty())
            candidate.box = second.box;
    }
    return found;
}

}  // namespace platefindv3
