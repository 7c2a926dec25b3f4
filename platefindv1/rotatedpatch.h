// The cut-out of a turned picture, computed only where the cut-out samples.
#pragma once

#include <opencv2/core.hpp>

namespace platefindv1 {

// The same pixels as getRectSubPix(rotated, patch, centre) of
// rotated = warpAffine(picture, rotation, picture.size(), INTER_CUBIC,
// BORDER_CONSTANT, black), for a 2 x 3 rotation matrix of doubles, but turning
// only the pixels that the cut-out reads: its cost follows the patch's size,
// not the picture's.
cv::Mat rotatedpatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre);

}  // namespace platefindv1
