#include "platefindv1/stages.h"

#include "platefindv1/fastpaths/rotatedpatch.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace platefindv1 {
namespace {

constexpr int blursize = 3;  // pixels, box smoothing of the grey crop

}  // namespace

cv::Mat cropplate(const cv::Mat& picture, const cv::RotatedRect& refined)
{
    // A rectangle standing on its short side is turned a further 90 degrees,
    // so that the long side ends up horizontal.
    const double ratio = double{refined.size.width} / double{refined.size.height};
    const bool upright = ratio < 1;
    const double angle = upright ? refined.angle + 90.0 : double{refined.angle};

    const cv::Mat rotation = cv::getRotationMatrix2D(refined.center, angle, 1.0);
    cv::Size patch(cvRound(refined.size.width), cvRound(refined.size.height));
    if (upright)
        std::swap(patch.width, patch.height);
    // The picture turned about the centre (bicubic, black beyond its edges),
    // cut out with sub-pixel sampling; only the cut-out's pixels are turned.
    const cv::Mat cutout = rotatedpatch(picture, rotation, patch, refined.center);

    cv::Mat resized(cropsize, CV_8UC3);
    cv::resize(cutout, resized, cropsize, 0, 0, cv::INTER_CUBIC);

    cv::Mat grey;
    cv::cvtColor(resized, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, grey, cv::Size(blursize, blursize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    return equalizeplate(grey);
}

}  // namespace platefindv1
