#include "platefindv3/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace platefindv3 {
namespace {

int scaledside(int pixels, double scale)
{
    return std::max(1, static_cast<int>(std::lround(pixels * scale)));
}

}  // namespace

double networkscale(cv::Size photo)
{
    const int longside = std::max(photo.width, photo.height);
    const int side = std::max(networklongside, longside / largephotodivisor);
    return static_cast<double>(side) / longside;
}

cv::Mat scalephoto(const cv::Mat& photo, double scale)
{
    if (scale == 1.0)
        return photo;
    const cv::Size size(scaledside(photo.cols, scale), scaledside(photo.rows, scale));
    cv::Mat scaled;
    // Averaging areas costs as much as reading a 1-megapixel photo when the
    // factor is not a whole number; bilinear is a twentieth of that and, down
    // to areascale, found as many plates on the training data's validation
    // split. Larger photos shrink by largephotodivisor, a whole number, where
    // the library averages areas fast.
    cv::resize(photo, scaled, size, 0.0, 0.0, scale <= areascale ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled;
}

}  // namespace platefindv3
