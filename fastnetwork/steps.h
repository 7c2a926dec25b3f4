// What importmodel.cpp reads of OpenCV's reading of an ONNX model, and
// runnetwork.cpp builds oneDNN's primitives of and runs: the model's layers
// as steps, one primitive each.
#pragma once

#include "fastnetwork/fastnetwork.h"

#include <oneapi/dnnl/dnnl.hpp>
#include <opencv2/dnn.hpp>

#include <memory>
#include <vector>

namespace fastnetwork {

using dims = dnnl::memory::dims;

// An element-wise layer that the primitive before it does: a unary function
// (algorithm, alpha and beta as oneDNN defines them), or the addition of
// another layer's output.
struct postop {
    dnnl::algorithm kind;
    float alpha = 0.0f, beta = 0.0f;
    int addend = -1;  // the layer whose output binary_add adds
};

// One primitive of the model: a convolution with its post-ops, a max
// pooling, a nearest resizing, or a concatenation along the channels. It
// stands for the layers `first` to `last`, the post-ops' last.
struct step {
    enum { convolution, pooling, resizing, concatenation } kind;
    int first, last;
    std::vector<int> inputs;  // the layers whose outputs it reads; 0 is the network's input
    std::vector<postop> post;
    cv::Mat weights, bias;    // a convolution's, O x I / groups x KH x KW and O
    dims strides, dilation, padbegin, padend;  // dilation as oneDNN counts it, 0 for none
    dims kernel;  // a pooling's
};

// The network of the steps, whose output is the layer `output`'s; the
// model gives each blob size's layer shapes.
std::shared_ptr<network> makenetwork(std::vector<step> steps, int output, const cv::dnn::Net& model);

}  // namespace fastnetwork
