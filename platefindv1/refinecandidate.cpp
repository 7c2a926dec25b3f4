#include "platefindv1/stages.h"

#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace platefindv1 {
namespace {

constexpr int seedcount = 10;
constexpr int maskmark = 255;
// 4-connected, compared with the seed pixel, only the mask marked with 255.
constexpr int fillflags = 4 | (maskmark << 8) | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY;
const cv::Scalar filltolerance(30, 30, 30, 0);  // grey levels per channel, below and above the seed's
const cv::Scalar fillvalue(255, 0, 0, 0);       // unused in mask-only mode

// Every pixel the fills marked, row by row, in mask coordinates.
std::vector<cv::Point> filledpoints(const cv::Mat& mask)
{
    std::vector<cv::Point> points;
    for (int row = 0; row < mask.rows; ++row) {
        const uchar* pixel = mask.ptr<uchar>(row);
        for (int column = 0; column < mask.cols; ++column)
            if (pixel[column] == maskmark)
                points.emplace_back(column, row);
    }
    return points;
}

}  // namespace

std::vector<cv::Point> drawseeds(const cv::RotatedRect& candidate)
{
    const float shorter = candidate.size.height <= candidate.size.width ? candidate.size.height
                                                                         : candidate.size.width;
    const double spread = shorter - shorter * 0.5;
    // Each coordinate lies in a window of `steps` whole pixels starting a
    // quarter of the shorter side before the centre.
    const int steps = static_cast<int>(spread);
    std::vector<cv::Point> seeds;
    if (steps <= 0)
        return seeds;
    for (int i = 0; i < seedcount; ++i) {
        const int x = static_cast<int>((std::rand() % steps) + double{candidate.center.x} - spread * 0.5);
        const int y = static_cast<int>((std::rand() % steps) + double{candidate.center.y} - spread * 0.5);
        seeds.emplace_back(x, y);
    }
    return seeds;
}

std::optional<cv::RotatedRect> refinecandidate(const cv::Mat& picture, const cv::RotatedRect& candidate,
                                               unsigned seed)
{
    std::srand(seed);
    const std::vector<cv::Point> seeds = drawseeds(candidate);
    cv::Mat mask = cv::Mat::zeros(picture.rows + 2, picture.cols + 2, CV_8UC1);
    cv::Mat image = picture;  // floodFill's signature wants it writable; mask-only mode leaves it alone
    bool filled = false;
    for (const cv::Point& at : seeds) {
        // A seed outside the picture skips its fill; the others go on.
        if (at.x < 0 || at.y < 0 || at.x >= picture.cols || at.y >= picture.rows)
            continue;
        cv::Rect reached;
        cv::floodFill(image, mask, at, fillvalue, &reached, filltolerance, filltolerance, fillflags);
        filled = true;
    }
    if (!filled)
        return std::nullopt;

    const cv::RotatedRect refined = platefind::fitrectangle(filledpoints(mask));
    if (!checkplatesize(refined))
        return std::nullopt;
    return refined;
}

}  // namespace platefindv1
