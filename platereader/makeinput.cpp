#include "platereader/stages.h"

#include <algorithm>

namespace platereader {
namespace {

// grey levels: the least deviation a picture is divided by, so that a plain
// one stays plain instead of showing its noise enlarged.
constexpr double leastdeviation = 4.0;

}  // namespace

cv::Mat makeinput(const cv::Mat& straightened)
{
    CV_Assert(straightened.type() == CV_8UC1 && straightened.rows == inputheight && straightened.cols == inputwidth);
    cv::Scalar mean, deviation;
    cv::meanStdDev(straightened, mean, deviation);
    const double divisor = std::max(deviation[0], leastdeviation);
    const int shape[] = {1, 1, inputheight, inputwidth};
    cv::Mat input(4, shape, CV_32F);
    cv::Mat picture(inputheight, inputwidth, CV_32F, input.ptr<float>());
    straightened.convertTo(picture, CV_32F, 1.0 / divisor, -mean[0] / divisor);
    return input;
}

}  // namespace platereader
