// Variant 3's plate detector: an object made from an ONNX model's bytes, with
// its score threshold, overlap threshold and most plates settable, and a
// detect(photo) that gives the plates' boxes best first. The engine's
// getlicplate runs one of the built-in model with the settings below; the
// Python package binds it, for measuring a model before it is built in.
//
// Threads: a detector keeps its network's buffers between calls, so one
// detect at a time per detector; threads that detect at once each make
// their own (the engine keeps one per thread).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace platefindv3 {

// the least score of a plate, chosen on the validation split against 0.42 and 0.45, which lost small plates
constexpr float platescore = 0.4f;
// intersection over union above which two boxes are one plate: plates side by side do not overlap, stacked ones barely
constexpr float overlaplimit = 0.3f;
// the most plates one photo gives
constexpr std::size_t mostplates = 16;

// A box the network found: upright, in continuous photo coordinates (pixel k
// spans [k, k + 1)), with the network's score for it.
struct scoredbox {
    cv::Rect2f box;
    float score;  // in (0, 1)
};

// An ONNX model's bytes, with the input "image" and the output "plates".
struct modelbytes {
    const char* data;
    std::size_t size;
};
// The model built into the library.
modelbytes embeddedmodel();

// The crop's rectangle in the photo (size `photo`) around a box in photo
// pixels: the box itself, which the model draws around the plate alone,
// rounded outward to whole pixels, clipped to the photo. What the engine
// cuts and reports as the plate's position.
cv::Rect croprectangle(const cv::Rect2f& box, cv::Size photo);

struct platenetwork;

class detector {
public:
    // A detector with a network of the model's bytes and the engine's
    // settings. Throws the image library's cv::Exception for bytes that are
    // no model it reads.
    explicit detector(modelbytes model);
    ~detector();
    detector(detector&&) noexcept;
    detector& operator=(detector&&) noexcept;

    // The least score of a plate, 0 to 1 (the engine's: platescore). As
    // overlaps are suppressed by the boxes that score higher, a lower one
    // gives the plates of every higher one, in their order, and more.
    float scorethreshold() const { return score_; }
    void setscorethreshold(float score);
    // The intersection over union, 0 to 1, above which the lower-scoring of
    // two boxes is dropped (the engine's: overlaplimit).
    float overlapthreshold() const { return overlap_; }
    void setoverlapthreshold(float overlap);
    // The most plates one photo gives, 1 or more (the engine's: mostplates).
    std::size_t topk() const { return topk_; }
    void settopk(std::size_t most);
    // The setters throw std::invalid_argument for a value outside its range.

    // The plates' boxes on an 8-bit BGR photo, best first, each scoring at
    // least the score threshold (the stages.h's findboxes). The libraries'
    // errors are thrown.
    std::vector<scoredbox> detect(const cv::Mat& photo);
    // In a video's frame, the box of the plate near each of `expected` (in
    // photo pixels), where the plates of its earlier frames lead one to
    // expect them, when it scores at least the score threshold, else
    // nothing; in their order. The network looks at a small patch around
    // each, a tenth of the work of detect.
    std::vector<std::optional<scoredbox>> follow(const cv::Mat& photo, const std::vector<cv::Rect2f>& expected);

private:
    std::unique_ptr<platenetwork> network_;
    float score_ = platescore;
    float overlap_ = overlaplimit;
    std::size_t topk_ = mostplates;
};

}  // namespace platefindv3
