#include "platefindv3/stages.h"

namespace platefindv3 {

platenetwork readnetwork(modelbytes model)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data, model.size);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // The probe is of the second look's size, whose primitives stay kept.
    return {net, fastnetwork::make(net, {1, 3, patchside, patchside})};
}

platenetwork& embeddednetwork()
{
    // A network keeps its layers' buffers between calls, so one forward pass
    // at a time per network: one for each thread, made on its first call.
    thread_local platenetwork network = readnetwork(embeddedmodel());
    return network;
}

cv::Mat runnetwork(platenetwork& network, const cv::Mat& blob)
{
    if (network.fast)
        return fastnetwork::run(*network.fast, blob);
    network.model.setInput(blob, inputname);
    // The output lies in the network's own buffers, which the next pass
    // overwrites.
    return network.model.forward(outputname).clone();
}

}  // namespace platefindv3
