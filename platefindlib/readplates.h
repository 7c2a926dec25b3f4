// The plates' texts, read by the plate reader from the full-size colour
// photo the engines found them on.
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platefind {

// The plate formats a reading ranks the reader's alternatives by: those of
// every region, or of Europe, the United States or Brazil alone (the
// reader's platereader::region, which the installed headers do not carry).
enum class plateregion { any, eu, us, br };
// The region of that name: "any", "eu", "us" or "br"; nothing for another.
std::optional<plateregion> findregion(std::string_view name);
// The regions' names, any first, each but the last two followed by
// `between` and the last but one by `last`: "any|eu|us|br" for "|" and "|",
// "any, eu, us or br" for ", " and " or ".
std::string regionnames(std::string_view between, std::string_view last);

// The text of the region with these four corners (in order around it), or
// of this upright box, in the photo (8-bit BGR). Throws cv::Exception for a
// region that cannot be read: not four finite corners, a box without width
// or height, less than a square pixel, or wholly outside the photo; and for
// a photo that is not 8-bit BGR. The alternatives are ranked by the formats
// of `formats`.
platereading readregion(const cv::Mat& photo, const std::vector<cv::Point2f>& corners,
                        plateregion formats = plateregion::any);
platereading readregion(const cv::Mat& photo, const cv::Rect& box, plateregion formats = plateregion::any);
// Reads each plate's region in the photo it was found on: variant 1's
// turned rectangle by its corners, the others' box. A plate whose region
// cannot be read stays unread.
void readplates(const cv::Mat& photo, std::vector<plate>& plates, plateregion formats = plateregion::any);
// The plate's text as the reports show it: "-" for a plate read as no
// plate, nothing for one that was not read.
std::string showntext(const plate& p);

}  // namespace platefind
