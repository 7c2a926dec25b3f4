// The cut-out of a turned picture, computed only where the cut-out samples.
#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace platefindv1 {

// The same pixels as getRectSubPix(rotated, patch, centre) of
// rotated = warpAffine(picture, rotation, picture.size(), INTER_CUBIC,
// BORDER_CONSTANT, black), for an 8-bit 3-channel picture and a 2 x 3
// rotation matrix of doubles, but turning only the pixels that the cut-out
// reads: its cost follows the patch's size, not the picture's.
cv::Mat rotatedpatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre);

// The bicubic weights with which cv::remap interpolates 8-bit pictures, and
// rotatedpatch with it: for each of the 32 x 32 sub-pixel positions (row
// fraction * 32 + column fraction, in 32nds of a pixel), the 4 x 4 taps from
// one pixel above and left of the position to two below and right, row by
// row, in 32768ths.
using bicubicweights = std::array<std::array<short, 16>, 32 * 32>;
const bicubicweights& bicubictable();

}  // namespace platefindv1
