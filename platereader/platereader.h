// The plate reader: the text of a plate that a plate engine found, read by a
// small convolutional network built into the library.
//
// Safe to call from several threads at once (each thread makes its own copy
// of the network on its first call); the same region of the same photo always
// reads the same; prints nothing.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platereader {

struct alternative {
    std::string text;  // A-Z and 0-9
    float confidence;  // the network's probability of this text, 0 to 1
};

struct reading {
    // The best text; empty when the region is judged to hold no plate: when
    // the network reads no text there, or no text at least 3 % probable.
    std::string text;
    // The text's probability; for a text judged no plate by the second rule,
    // 1 less that of the most probable text read.
    float confidence = 0.0f;
    // Up to 10 texts, best first; the first is `text` with its confidence.
    // A regional format can rank a text above more probable ones (see
    // region), so the confidences need not fall.
    std::vector<alternative> alternatives;
};

// The plate formats that rank the alternatives: the common passenger
// formats of the United States by state (California 1ABC234, Texas and New
// York ABC1234, Florida ABC D12, Illinois AB 12345, ...), of the European
// countries with one fixed format (the United Kingdom LS15 EBC, France and
// Italy AB-123-CD, Spain 1234 BCD, ...) and of Brazil (ABC1234, Mercosul
// ABC1D23). When the best reading fits no format of the region, the most
// probable alternative that fits one and differs from it only by characters
// that look alike (0 O D Q, 1 I L, 2 Z, 4 A L, 5 S B, 6 G, 8 B, C G, M N W)
// takes the lead, if that is at least a quarter as probable; any other
// reading keeps the network's order. any: the formats of every region; eu,
// us: those of that region alone; br: every alternative that fits a
// Brazilian format comes before those that do not.
enum class region { any, eu, us, br };

// Reads the plate whose region in the photo (8-bit BGR, the full-size
// colour photo) has these four corners in photo pixels, in order around the
// plate in either direction, as cv::RotatedRect::points gives them. The
// region is straightened by its corners, so turned plates read upright; the
// longer sides are taken to run along the text, the upper of them as its top.
// Parts of the region outside the photo repeat its border.
//
// Throws cv::Exception when the photo is empty or not 8-bit BGR, when there
// are not four corners, when a corner is not finite, when the corners enclose
// less than a square pixel, or when the region lies wholly outside the photo.
// However far the corners reach beyond the photo, the work and memory of a
// reading stay within those of the photo's size.
reading readplate(const cv::Mat& photo, const std::vector<cv::Point2f>& corners, region formats = region::any);

// The same for an upright box in photo pixels; throws cv::Exception also
// for a box whose width or height is not above 0.
reading readplate(const cv::Mat& photo, const cv::Rect& box, region formats = region::any);

}  // namespace platereader
