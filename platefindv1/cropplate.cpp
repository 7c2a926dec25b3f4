#include "platefindv1/stages.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace platefindv1 {
namespace {

const cv::Size cropsize(144, 33);  // pixels, width x height of every crop
constexpr int blursize = 3;        // pixels, box smoothing of the grey crop

}  // namespace

cv::Mat cropplate(const cv::Mat& picture, const cv::RotatedRect& refined)
{
    // A rectangle standing on its short side is turned a further 90 degrees,
    // so that the long side ends up horizontal.
    const double ratio = double{refined.size.width} / double{refined.size.height};
    const bool upright = ratio < 1;
    const double angle = upright ? refined.angle + 90.0 : double{refined.angle};

    const cv::Mat rotation = cv::getRotationMatrix2D(refined.center, angle, 1.0);
    cv::Mat rotated;
    cv::warpAffine(picture, rotated, rotation, picture.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 0));

    cv::Size patch(cvRound(refined.size.width), cvRound(refined.size.height));
    if (upright)
        std::swap(patch.width, patch.height);
    cv::Mat cutout;
    cv::getRectSubPix(rotated, patch, refined.center, cutout, -1);

    cv::Mat resized(cropsize, CV_8UC3);
    cv::resize(cutout, resized, cropsize, 0, 0, cv::INTER_CUBIC);

    cv::Mat grey;
    cv::cvtColor(resized, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, grey, cv::Size(blursize, blursize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    return equalizeplate(grey);
}

}  // namespace platefindv1
