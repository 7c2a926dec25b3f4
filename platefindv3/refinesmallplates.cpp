#include "platefindv3/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace platefindv3 {
namespace {

// network pixels: a box narrower than this at the search's scale is looked at
// again. On the training data's validation split the boxes of plates under
// about 60 pixels were the least accurate, and most of the plates missed there.
constexpr float smallwidth = 64.0f;
// network pixels: the width a small box is enlarged to for the second look,
// where the training data's plates are most often found.
constexpr float zoomedwidth = 80.0f;
// the most the second look enlarges, in multiples of the search's scale
constexpr double mostzoom = 4.0;
// network pixels: the side of the patch of the second look, which makeblob
// does not pad, so that the patch's centre is its output's
constexpr int patchside = 160;
static_assert(patchside % sizemultiple == 0, "the second look's patch is a whole number of network blocks");
// cells: the second look's plate centre lies this near the patch's centre
constexpr int centrecells = 10;
// the least score of the second look's best cell to take its box
constexpr float refinedscore = 0.2f;

// The patch around (cx, cy) in photo pixels, enlarged by zoom: patch pixel
// (u, v) shows photo point (cx, cy) + ((u, v) - patchside / 2) / zoom; what
// lies outside the photo is black, as the search's padding.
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
detection bestcentralcell(const cv::Mat& output)
{
    const int middle = output.size[2] / 2;
    detection best{{}, -1.0f};
    for (int row = middle - centrecells; row < middle + centrecells; ++row)
        for (int column = middle - centrecells; column < middle + centrecells; ++column) {
            const detection cell = cellbox(output, row, column);
            if (cell.score > best.score)
                best = cell;
        }
    return best;
}

}  // namespace

std::vector<detection> refinesmallplates(const cv::Mat& photo, std::vector<detection> found, double scale)
{
    for (detection& d : found) {
        if (d.box.width * scale >= smallwidth)
            continue;
        const double zoom = std::clamp(static_cast<double>(zoomedwidth / d.box.width), scale, mostzoom * scale);
        const cv::Point2d centre(d.box.x + 0.5 * d.box.width, d.box.y + 0.5 * d.box.height);
        const detection second = bestcentralcell(runnetwork(makeblob(zoomedpatch(photo, centre, zoom))));
        d.score = 0.5f * (d.score + second.score);
        if (!(second.score >= refinedscore))
            continue;
        // Back from patch pixels to photo pixels, clipped to the photo.
        const double half = 0.5 * patchside;
        const double left = std::max(0.0, centre.x + (second.box.x - half) / zoom);
        const double top = std::max(0.0, centre.y + (second.box.y - half) / zoom);
        const double right = std::min<double>(photo.cols, centre.x + (second.box.br().x - half) / zoom);
        const double bottom = std::min<double>(photo.rows, centre.y + (second.box.br().y - half) / zoom);
        if (right > left && bottom > top)
            d.box = cv::Rect2f(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                               static_cast<float>(bottom - top));
    }
    return found;
}

}  // namespace platefindv3
