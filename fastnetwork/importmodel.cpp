// A fast network's steps from OpenCV's reading of the ONNX model, which
// gives the layers, their order, inputs and weights. Each convolution
// becomes one step that also does the element-wise layers after it (ReLU,
// sigmoid, exp, scaling, the pyramid's additions) as post-ops, so that those
// make no pass over memory of their own. The network is kept only when its
// output on a probe is OpenCV's.
#include "fastnetwork/fastnetwork.h"
#include "fastnetwork/steps.h"

#include <opencv2/dnn/all_layers.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fastnetwork {
namespace {

// the most the fast network's outputs may differ from OpenCV's on make's
// check, as a share of the largest output: variant 3's differ by up to 1e-4
// pixels on sides of up to 40 pixels, a misread layer by far more
constexpr double agreement = 1e-3;

std::vector<int> inputsof(cv::dnn::Net& model, int id)
{
    std::vector<int> ids;
    for (const cv::Ptr<cv::dnn::Layer>& input : model.getLayerInputs(id))
        ids.push_back(model.getLayerId(input->name));
    return ids;
}

// The layer whose output a layer passes on: itself, or what its Identity
// layers pass on.
int source(cv::dnn::Net& model, int id)
{
    while (id > 0 && model.getLayer(id)->type == "Identity")
        id = inputsof(model, id).at(0);
    return id;
}

bool onlymoves(const cv::Ptr<cv::dnn::Layer>& layer)
{
    return layer->type == "Identity" || layer->type == "Reshape" || layer->type == "Flatten" ||
           layer->type == "Permute";
}

// The layer whose output the model's output is, less the layers at its end
// that only move values (onlymoves), which are the caller's.
int computing(cv::dnn::Net& model, int output)
{
    while (output > 0 && onlymoves(model.getLayer(output)))
        output = inputsof(model, output).at(0);
    return output;
}

// Appends the post-ops of an element-wise layer reading `from`'s output;
// false for a layer that is none.
bool appendpostop(cv::dnn::Net& model, int id, int from, std::vector<postop>& post)
{
    const cv::Ptr<cv::dnn::Layer> layer = model.getLayer(id);
    if (const auto relu = layer.dynamicCast<cv::dnn::ReLULayer>()) {
        post.push_back({dnnl::algorithm::eltwise_relu, relu->negativeSlope});
    } else if (layer.dynamicCast<cv::dnn::SigmoidLayer>()) {
        post.push_back({dnnl::algorithm::eltwise_logistic});
    } else if (const auto exp = layer.dynamicCast<cv::dnn::ExpLayer>()) {
        // base ^ (scale x + shift), where a base of -1 is e
        if (exp->base != -1.0f && !(exp->base > 0.0f))
            return false;
        const float logbase = exp->base == -1.0f ? 1.0f : std::log(exp->base);
        if (exp->scale * logbase != 1.0f || exp->shift != 0.0f)
            post.push_back({dnnl::algorithm::eltwise_linear, exp->scale * logbase, exp->shift * logbase});
        post.push_back({dnnl::algorithm::eltwise_exp});
    } else if (const auto power = layer.dynamicCast<cv::dnn::PowerLayer>()) {
        if (power->power != 1.0f)
            return false;
        post.push_back({dnnl::algorithm::eltwise_linear, power->scale, power->shift});
    } else if (layer->type == "Eltwise") {
        // OpenCV keeps the operation to itself: make's check
        // against OpenCV's output tells an addition from the others.
        const std::vector<int> inputs = inputsof(model, id);
        if (inputs.size() != 2 || inputs[0] == inputs[1])
            return false;
        const int addend = source(model, inputs[0] == from ? inputs[1] : inputs[0]);
        post.push_back({dnnl::algorithm::binary_add, 0.0f, 0.0f, addend});
    } else {
        return false;
    }
    return true;
}

dims twodims(const std::vector<std::size_t>& values, dnnl::memory::dim less)
{
    return {static_cast<dnnl::memory::dim>(values.at(0)) - less, static_cast<dnnl::memory::dim>(values.at(1)) - less};
}

// A convolution and the element-wise layers that alone read the output
// before them, in a chain.
bool readconvolution(cv::dnn::Net& model, const std::vector<int>& readers, step& next, std::vector<bool>& fused)
{
    const auto layer = model.getLayer(next.first).dynamicCast<cv::dnn::ConvolutionLayer>();
    // Explicit padding only: OpenCV works out that of a padding mode later.
    if (layer->blobs.empty() || layer->blobs[0].dims != 4 || layer->kernel_size.size() != 2 || !layer->padMode.empty())
        return false;
    next.weights = layer->blobs[0].clone();
    const int outputs = next.weights.size[0];
    next.bias = layer->blobs.size() > 1 ? layer->blobs[1].reshape(1, outputs).clone()
                                        : cv::Mat::zeros(outputs, 1, CV_32F);
    next.strides = twodims(layer->strides, 0);
    next.dilation = twodims(layer->dilations, 1);
    next.padbegin = twodims(layer->pads_begin, 0);
    next.padend = twodims(layer->pads_end, 0);
    const int layers = static_cast<int>(readers.size());
    while (readers[static_cast<std::size_t>(next.last)] == 1) {
        int reader = next.last + 1;
        for (; reader < layers; ++reader) {
            const std::vector<int> inputs = inputsof(model, reader);
            if (std::find(inputs.begin(), inputs.end(), next.last) != inputs.end())
                break;
        }
        if (reader == layers || fused[static_cast<std::size_t>(reader)] ||
            !appendpostop(model, reader, next.last, next.post))
            break;
        next.last = reader;
        fused[static_cast<std::size_t>(reader)] = true;
    }
    return true;
}

// A max pooling; false for another pooling.
bool readpooling(const cv::dnn::PoolingLayer& layer, step& next)
{
    // OpenCV's kind of pooling is a number of its own: 0 is max
    if (layer.type != 0 || layer.globalPooling || layer.kernel_size.size() != 2 || !layer.padMode.empty())
        return false;
    next.kind = step::pooling;
    next.kernel = twodims(layer.kernel_size, 0);
    next.strides = twodims(layer.strides, 0);
    next.padbegin = twodims(layer.pads_begin, 0);
    next.padend = twodims(layer.pads_end, 0);
    return true;
}

// The model's steps up to `computed`, the layer that computing gives for
// the model's output `output`, in an order that computes every input first;
// empty when a layer is of a kind they do not cover, or one that only moves
// values is read by one that computes.
std::vector<step> readsteps(cv::dnn::Net& model, int output, int computed)
{
    const int layers = static_cast<int>(model.getLayerNames().size()) + 1;
    std::vector<int> readers(static_cast<std::size_t>(layers), 0);
    for (int id = 1; id < layers; ++id)
        for (const int input : inputsof(model, id))
            ++readers[static_cast<std::size_t>(input)];
    std::vector<step> steps;
    std::vector<bool> fused(static_cast<std::size_t>(layers), false);  // done by a convolution's post-ops
    std::vector<bool> last(static_cast<std::size_t>(layers), false);   // the model's end, left to the caller
    for (int id = output; id != computed; id = inputsof(model, id).at(0))
        last[static_cast<std::size_t>(id)] = true;
    for (int id = 1; id < layers; ++id) {
        const cv::Ptr<cv::dnn::Layer> layer = model.getLayer(id);
        step next{step::convolution, id, id, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        for (const int input : inputsof(model, id))
            next.inputs.push_back(source(model, input));
        if (fused[static_cast<std::size_t>(id)] || last[static_cast<std::size_t>(id)] || layer->type == "Identity")
            continue;
        // (OpenCV's deconvolution layers are convolution layers to C++)
        if (layer->type == "Convolution") {
            if (!readconvolution(model, readers, next, fused))
                return {};
        } else if (const auto pooling = layer.dynamicCast<cv::dnn::PoolingLayer>()) {
            if (!readpooling(*pooling, next))
                return {};
        } else if (layer->type == "Resize") {
            next.kind = step::resizing;
        } else if (const auto concat = layer.dynamicCast<cv::dnn::ConcatLayer>()) {
            if (concat->axis != 1 || concat->padding)
                return {};
            next.kind = step::concatenation;
        } else {
            return {};
        }
        steps.push_back(next);
    }
    // A step runs once the outputs that it adds are there: in the order of
    // its last layers.
    std::stable_sort(steps.begin(), steps.end(), [](const step& a, const step& b) { return a.last < b.last; });
    return steps;
}

}  // namespace

std::shared_ptr<network> make(cv::dnn::Net& model, const std::vector<int>& probeshape)
{
    const std::vector<int> outputs = model.getUnconnectedOutLayers();
    if (outputs.size() != 1)
        return nullptr;
    const int output = computing(model, outputs[0]);
    std::vector<step> steps = readsteps(model, outputs[0], output);
    if (steps.empty())
        return nullptr;
    const std::shared_ptr<network> fast = makenetwork(std::move(steps), output, model);
    cv::Mat probe(static_cast<int>(probeshape.size()), probeshape.data(), CV_32F);
    cv::RNG(1).fill(probe, cv::RNG::UNIFORM, 0.0f, 1.0f);
    try {
        const cv::Mat got = run(*fast, probe);
        model.setInput(probe);
        const cv::Mat expected = model.forward(model.getLayerNames().at(static_cast<std::size_t>(output - 1)));
        if (got.size == expected.size &&
            cv::norm(got, expected, cv::NORM_INF) <= agreement * (1.0 + cv::norm(expected, cv::NORM_INF)))
            return fast;
    } catch (const std::exception&) {
        // oneDNN's refusal of a layer, or OpenCV's of the probe's size
    }
    return nullptr;
}

}  // namespace fastnetwork
