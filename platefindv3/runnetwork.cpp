#include "platefindv3/stages.h"

#include <opencv2/dnn.hpp>

namespace platefindv3 {
namespace {

const char* const inputname = "image";
const char* const outputname = "plates";

cv::dnn::Net readnetwork()
{
    const modelbytes model = embeddedmodel();
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data, model.size);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

}  // namespace

cv::Mat runnetwork(const cv::Mat& blob)
{
    // A network keeps its layers' buffers between calls, so one forward pass
    // at a time per network: one for each thread, made on its first call.
    thread_local cv::dnn::Net net = readnetwork();
    net.setInput(blob, inputname);
    // The output lies in the network's own buffers, which the next pass
    // overwrites.
    return net.forward(outputname).clone();
}

}  // namespace platefindv3
