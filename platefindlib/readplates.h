// The plates' texts, read by the plate reader from the full-size colour
// photo the engines found them on.
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platefind {

// The text of the region with these four corners (in order around it), or
// of this upright box, in the photo (8-bit BGR). Throws cv::Exception for a
// region that cannot be read: not four finite corners, a box without width
// or height, less than a square pixel, or wholly outside the photo; and for
// a photo that is not 8-bit BGR.
platereading readregion(const cv::Mat& photo, const std::vector<cv::Point2f>& corners);
platereading readregion(const cv::Mat& photo, const cv::Rect& box);
// Reads each plate's region in the photo it was found on: variant 1's
// turned rectangle by its corners, the others' box. A plate whose region
// cannot be read stays unread.
void readplates(const cv::Mat& photo, std::vector<plate>& plates);
// The plate's text as the reports show it: "-" for a plate read as no
// plate, nothing for one that was not read.
std::string showntext(const plate& p);

}  // namespace platefind
