#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

namespace platefindv2 {
namespace {

// pixels: the search always works at this size, whatever the source's aspect
// ratio (other ratios are stretched or squeezed).
const cv::Size scaledsize(320, 240);

}  // namespace

cv::Mat scalepicture(const cv::Mat& source)
{
    cv::Mat scaled;
    cv::resize(source, scaled, scaledsize, 0.0, 0.0, cv::INTER_LINEAR);
    return scaled;
}

float scalefactor(int sourcepixels, int scaledpixels)
{
    return static_cast<float>(static_cast<double>(sourcepixels) / static_cast<double>(scaledpixels));
}

}  // namespace platefindv2
