// A plate as the engines find it and every front end reports it: where it
// lies, how sure the engine is, its crop's pixels and its crop file.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platefind {

// Where a plate lies, in picture pixels: variant 1's turned rectangle, or
// the upright rectangle that variants 2 and 3 cut the crop from.
using plateposition = std::variant<cv::RotatedRect, cv::Rect>;

// The corners in order around the plate, an upright rectangle's as those of
// the turned rectangle it is, so that both kinds come in the same order.
std::array<cv::Point2f, 4> platecorners(const plateposition& position);
// The whole-pixel rectangle around the corners; an upright rectangle itself.
cv::Rect boundingbox(const plateposition& position);
// Intersection over union of two upright boxes; 0 when both are empty.
float overlap(const cv::Rect2f& a, const cv::Rect2f& b);

// A plate's text as the plate reader read it from the photo.
struct platealternative {
    std::string text;  // A-Z and 0-9
    float confidence;  // the reader's probability of this text, 0 to 1
};
struct platereading {
    std::string text;  // empty when the region holds no plate
    float confidence = 0.0f;
    std::vector<platealternative> alternatives;  // up to 10, best first; the first is text
};

struct plate {
    std::size_t number;          // the number in the crop file's name
    plateposition position;
    std::optional<float> score;  // variant 3's, how sure its network is
    cv::Mat crop;                // the pixels the crop file holds
    // The engines leave these to whoever writes the crop file.
    std::string file{};          // empty when none was asked for
    bool written = false;
    // Nothing when reading was switched off or the region could not be read.
    std::optional<platereading> reading{};
};

}  // namespace platefind
