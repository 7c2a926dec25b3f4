#include "platefindv3/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace platefindv3 {
namespace {

// pixels: the long side of the network's input for most photos; the model is
// trained on photos of about this size. A smaller photo is enlarged to it:
// small photos tend to have small plates.
constexpr int networklongside = 640;
// A photo of more than twice that is searched at half its size instead, so
// that a small plate in a large photo keeps enough pixels to be found; the
// search then costs about as much as reading the photo does.
constexpr int largephotodivisor = 2;

// Shrinking by this factor or more averages areas, else it is bilinear.
constexpr double areascale = 0.5;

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
    // to half the size, found as many plates on the training data's
    // validation split. The rule makes larger photos shrink by 2, where the
    // library averages areas fast.
    cv::resize(photo, scaled, size, 0.0, 0.0, scale <= areascale ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled;
}

}  // namespace platefindv3
