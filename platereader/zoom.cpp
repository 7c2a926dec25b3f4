/*
 * Scales a picture about its centre with one affine warp, keeping its size.
 */
#include "platereader/stages.h"

#include <opencv2/imgproc.hpp>

namespace platereader {

cv::Mat zoom(const cv::Mat& straightened, double factor)
{
    if (factor == 1.0)
        return straightened;
    // The warp's coordinates are those of the pixels' centres.
    const cv::Point2d centre((straightened.cols - 1) / 2.0, (straightened.rows - 1) / 2.0);
    // The offset holds the centre still: for 128 columns it is 63.5, and 1.1 * 63.5 - 0.1 * 63.5 =
    // 63.5.
    const cv::Matx23d transform(factor, 0.0, (1.0 - factor) * centre.x, 0.0, factor, (1.0 - factor) * centre.y);
    cv::Mat zoomed;
    cv::warpAffine(straightened, zoomed, transform, straightened.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return zoomed;
}

}  // namespace platereader
