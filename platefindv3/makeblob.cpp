#include "platefindv3/stages.h"

#include <opencv2/core.hpp>

namespace platefindv3 {
namespace {

int padded(int pixels)
{
    return (pixels + sizemultiple - 1) / sizemultiple * sizemultiple;
}

}  // namespace

cv::Mat makeblob(const cv::Mat& scaled)
{
    CV_Assert(scaled.type() == CV_8UC3 && !scaled.empty());
    const int rows = padded(scaled.rows), columns = padded(scaled.cols);
    const int shape[] = {1, 3, rows, columns};
    cv::Mat blob(4, shape, CV_32F);
    // Channels as they are (B, G, R), no mean taken off: each channel's plane
    // is split off and scaled straight into the blob, and only the padding is
    // zeroed, instead of padding, converting and splitting copies.
    cv::Mat planes[3];
    cv::split(scaled, planes);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(rows, columns, CV_32F, blob.ptr<float>(0, c));
        planes[c].convertTo(plane(cv::Rect(0, 0, scaled.cols, scaled.rows)), CV_32F, 1.0 / 255.0);
        plane(cv::Rect(scaled.cols, 0, columns - scaled.cols, scaled.rows)).setTo(0);
        plane.rowRange(scaled.rows, rows).setTo(0);
    }
    return blob;
}

}  // namespace platefindv3
