#include "platefindv3/stages.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace platefindv3 {
namespace {

int padding(int pixels)
{
    return (sizemultiple - pixels % sizemultiple) % sizemultiple;
}

}  // namespace

cv::Mat makeblob(const cv::Mat& scaled)
{
    CV_Assert(scaled.type() == CV_8UC3 && !scaled.empty());
    cv::Mat padded;
    cv::copyMakeBorder(scaled, padded, 0, padding(scaled.rows), 0, padding(scaled.cols), cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
    // Channels as they are (B, G, R), no mean taken off, no crop.
    return cv::dnn::blobFromImage(padded, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

}  // namespace platefindv3
