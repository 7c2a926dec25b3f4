// The stages of variant 3, for the exported entry, tests and tools.
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace platefindv3 {

// A plate the network found: an upright box in continuous coordinates (pixel
// k spans [k, k + 1)), and the network's score for it.
struct detection {
    cv::Rect2f box;
    float score;  // in (0, 1)
};

// The ONNX model built into the library.
struct modelbytes {
    const char* data;
    std::size_t size;
};
modelbytes embeddedmodel();

// The one factor s from photo pixels to network pixels: the long side
// becomes 640, or half the photo's for a photo over 1280.
double networkscale(cv::Size photo);
// The photo scaled by s: INTER_AREA when shrinking to half or less, else
// INTER_LINEAR, each side rounded and at least 1 pixel; the photo itself for
// s = 1.
cv::Mat scalephoto(const cv::Mat& photo, double scale);
// pixels: the network halves its input five times, so both sides of its
// input are multiples of this.
constexpr int sizemultiple = 32;
// The network's input "image": 1 x 3 x H x W float32 of B, G, R / 255, the
// scaled photo padded with zeros at the right and bottom to multiples of 32.
cv::Mat makeblob(const cv::Mat& scaled);

// The network's output "plates" for a blob: 1 x 5 x H/4 x W/4 float32, the
// score and the distances l, t, r, b per cell. Each calling thread has a
// network of its own, read from the embedded model on its first call.
cv::Mat runnetwork(const cv::Mat& blob);

// The candidates: the cells whose score reaches 0.2 and is the largest of
// their 3 x 3 neighbourhood (of equal ones, the first in row-major order), in
// row-major order, each with its box in network pixels.
std::vector<detection> findpeaks(const cv::Mat& output);
// The box and score of one cell of the output, in network pixels.
detection cellbox(const cv::Mat& output, int row, int column);
// The boxes in photo pixels (divided by s), clipped to the photo; boxes that
// are empty after clipping, or not finite, are dropped.
std::vector<detection> tophoto(const std::vector<detection>& found, double scale, cv::Size photo);
// Intersection over union of two boxes; 0 when both are empty.
float overlap(const cv::Rect2f& a, const cv::Rect2f& b);
// Non-maximum suppression: by descending score (equal scores keep their
// order), a box overlapping an already kept one by more than 0.3 is dropped;
// at most 16 are kept, best first.
std::vector<detection> suppressoverlaps(std::vector<detection> found);

// Each box narrower than 64 network pixels looked at again: the network runs
// on a 160 x 160 patch of the photo around the box's centre, enlarged so that
// the box is about 80 pixels wide (at most 4 x s). The best cell near the
// patch's centre gives the box when it scores at least 0.2, and the box's
// score becomes the mean of the search's and that cell's. Boxes in photo
// pixels, in their order; wide ones as they were.
std::vector<detection> refinesmallplates(const cv::Mat& photo, std::vector<detection> found, double scale);
// The plates: the boxes scoring at least 0.4, in their order.
std::vector<detection> keepplates(std::vector<detection> found);

// The crop's rectangle in the photo (size `photo`) around a box in photo
// pixels: widened by a twentieth of the box's height on every side, rounded
// outward to whole pixels, clipped to the photo.
cv::Rect croprectangle(const cv::Rect2f& box, cv::Size photo);

// The start of its crop files' names.
constexpr const char* fileprefix = "licplate_v3_";

// Every box's crop cut from the colour photo at its crop rectangle, with the
// box's score, as the plates of ranks 0, 1, ...
std::vector<platefind::plate> cutcrops(const std::vector<detection>& found, const cv::Mat& photo);

// The run of getlicplate on a read photo: runs the network on its scaled
// copy, decodes and suppresses the candidates, looks again at small ones,
// keeps the plates, then cuts the crops. The libraries' errors are thrown.
std::vector<platefind::plate> findplates(const cv::Mat& photo);

}  // namespace platefindv3
