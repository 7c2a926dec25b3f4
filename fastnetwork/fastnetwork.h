// A network of an ONNX model on oneDNN's CPU kernels.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace fastnetwork {

// A model's layers on oneDNN's CPU kernels, in the calling thread alone.
struct network;

// The fast network of a model as OpenCV reads it, with one input. It knows
// convolutions, ReLU, sigmoid, exp, scaling, additions, max pooling, nearest
// resizing and concatenation of channels; layers that only reshape or
// permute the values (Reshape, Flatten, Permute) may follow the last of
// those, and are left to the caller: the fast network's output is that last
// layer's. None when a layer is of another kind, or when its output on a
// probe blob of probeshape (N x C x H x W) is not OpenCV's for that layer.
std::shared_ptr<network> make(cv::dnn::Net& model, const std::vector<int>& probeshape);

// The fast network's output for a blob (N x C x H x W float32, continuous):
// N x C x H x W float32, a matrix of its own. The primitives of a blob size
// are built on its first blob and kept for the last keptsizes sizes.
cv::Mat run(network& fast, const cv::Mat& blob);

// Building a size's primitives costs about two runs. Small photos of seven
// shapes give variant 3 seven sizes, and their close-up searches at half
// scale up to five more: with eight kept, a folder of them built some sizes
// again on every pass. Each size kept holds the weights in its primitives'
// layout (0.4 MB for variant 3) and the primitives' code.
constexpr std::size_t keptsizes = 32;

}  // namespace fastnetwork
