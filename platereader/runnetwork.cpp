#include "platereader/stages.h"

#include <opencv2/dnn.hpp>

namespace platereader {
namespace {

const char* const inputname = "image";
const char* const outputname = "scores";

// OpenCV's output: 1 x steps x classes, in the network's own buffers, which
// the next pass overwrites.
cv::Mat opencvscores(cv::dnn::Net& model, const cv::Mat& input)
{
    model.setInput(input, inputname);
    const cv::Mat output = model.forward(outputname);
    CV_Assert(output.dims == 3 && output.size[0] == 1 && output.size[2] == classes && output.type() == CV_32F);
    return cv::Mat(output.size[1], output.size[2], CV_32F, const_cast<float*>(output.ptr<float>())).clone();
}

// The fast network ends before the model's closing squeeze and transposition:
// 1 x classes x 1 x steps, whose transposition the scores are.
cv::Mat fastscores(fastnetwork::network& fast, const cv::Mat& input)
{
    const cv::Mat output = fastnetwork::run(fast, input);
    CV_Assert(output.dims == 4 && output.size[0] == 1 && output.size[1] == classes && output.size[2] == 1);
    return cv::Mat(classes, output.size[3], CV_32F, const_cast<float*>(output.ptr<float>())).t();
}

}  // namespace

readernetwork readnetwork(modelbytes model)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data, model.size);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    std::shared_ptr<fastnetwork::network> fast = fastnetwork::make(net, {1, 1, inputheight, inputwidth});
    if (fast) {
        // The same scores as OpenCV's, so that the model ends as fastscores
        // takes it to.
        const int shape[] = {1, 1, inputheight, inputwidth};
        cv::Mat probe(4, shape, CV_32F);
        cv::RNG(2).fill(probe, cv::RNG::NORMAL, 0.0f, 1.0f);
        try {
            const cv::Mat got = fastscores(*fast, probe), expected = opencvscores(net, probe);
            if (got.size != expected.size || cv::norm(got, expected, cv::NORM_INF) > fastagreement)
                fast = nullptr;
        } catch (const cv::Exception&) {
            fast = nullptr;
        }
    }
    return {net, fast};
}

cv::Mat runnetwork(readernetwork& network, const cv::Mat& input)
{
    return network.fast ? fastscores(*network.fast, input) : opencvscores(network.model, input);
}

cv::Mat runnetwork(const cv::Mat& input)
{
    // A network keeps its layers' buffers between calls, so one forward pass
    // at a time per network: one for each thread, made on its first call.
    thread_local readernetwork network = readnetwork(embeddedmodel());
    return runnetwork(network, input);
}

}  // namespace platereader
