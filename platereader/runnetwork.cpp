#include "platereader/stages.h"

#include <opencv2/dnn.hpp>

namespace platereader {
namespace {

const char* const inputname = "image";
const char* const outputname = "scores";

cv::dnn::Net readnetwork()
{
    const modelbytes model = embeddedmodel();
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data, model.size);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

}  // namespace

cv::Mat runnetwork(const cv::Mat& input)
{
    // A network keeps its layers' buffers between calls, so one forward pass
    // at a time per network: one for each thread, made on its first call.
    thread_local cv::dnn::Net net = readnetwork();
    net.setInput(input, inputname);
    const cv::Mat output = net.forward(outputname);
    CV_Assert(output.dims == 3 && output.size[0] == 1 && output.size[2] == classes && output.type() == CV_32F);
    // The output lies in the network's own buffers, which the next pass
    // overwrites.
    return cv::Mat(output.size[1], output.size[2], CV_32F, const_cast<float*>(output.ptr<float>())).clone();
}

}  // namespace platereader
