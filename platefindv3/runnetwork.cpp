#include "platefindv3/stages.h"

namespace platefindv3 {
namespace {

const char* const inputname = "image";
const char* const outputname = "plates";

}  // namespace

cv::dnn::Net readnetwork(modelbytes model)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data, model.size);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

cv::dnn::Net& embeddednetwork()
{
    // A network keeps its layers' buffers between calls, so one forward pass
    // at a time per network: one for each thread, made on its first call.
    thread_local cv::dnn::Net net = readnetwork(embeddedmodel());
    return net;
}

cv::Mat runnetwork(cv::dnn::Net& network, const cv::Mat& blob)
{
    network.setInput(blob, inputname);
    // The output lies in the network's own buffers, which the next pass
    // overwrites.
    return network.forward(outputname).clone();
}

}  // namespace platefindv3
