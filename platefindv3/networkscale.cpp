#include "platefindv3/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace platefindv3 {
namespace {

// pixels: the network's input has this long side, whatever the photo's size.
// The model is trained on photos scaled alike.
constexpr double networklongside = 640.0;

int scaledside(int pixels, double scale)
{
    return std::max(1, static_cast<int>(std::lround(pixels * scale)));
}

}  // namespace

double networkscale(cv::Size photo)
{
    return networklongside / std::max(photo.width, photo.height);
}

cv::Mat scalephoto(const cv::Mat& photo, double scale)
{
    if (scale == 1.0)
        return photo.clone();
    const cv::Size size(scaledside(photo.cols, scale), scaledside(photo.rows, scale));
    cv::Mat scaled;
    cv::resize(photo, scaled, size, 0.0, 0.0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled;
}

}  // namespace platefindv3
