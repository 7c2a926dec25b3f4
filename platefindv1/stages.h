// The stages of variant 1, for the exported entry, tests and tools.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace platefindv1 {

// Regions of dense vertical edges whose rectangle has a plate's size and shape,
// in the order in which the contour search returns them.
std::vector<cv::RotatedRect> findcandidates(const cv::Mat& picture);
// True when the rectangle's area and aspect ratio are those of a plate.
bool checkplatesize(cv::RotatedRect rect);
// The ten flood-fill seeds of a candidate, drawn with std::rand (x before y),
// inside the picture or not.
std::vector<cv::Point> drawseeds(const cv::RotatedRect& candidate);
// The rectangle around ten flood fills from seeds drawn after srand(seed), in
// fill-mask coordinates (one pixel right of and below the picture's), or
// nothing when it fails checkplatesize or no seed lay inside the picture.
std::optional<cv::RotatedRect> refinecandidate(const cv::Mat& picture, const cv::RotatedRect& candidate, unsigned seed);
// The refined rectangle's content turned upright, 144 x 33, grey, equalised.
cv::Mat cropplate(const cv::Mat& picture, const cv::RotatedRect& refined);
// A new histogram-equalised copy of an 8-bit grey picture.
cv::Mat equalizeplate(const cv::Mat& grey);

// The seed of each candidate's refinement: the calendar time in seconds.
using seedclock = unsigned (*)();
unsigned clockseed();

struct plate {
    std::size_t index;         // the candidate's index, the number in the file name
    cv::RotatedRect position;  // the refined rectangle in picture coordinates
    std::string file;
    bool written;
};

// The run of getlicplate: reads the picture, then searches, refines, crops and
// writes candidate by candidate, appending each plate to `plates` as soon as
// its file is written. Returns 1, or -1 for an unreadable picture or a crop
// that could not be written; the library's errors are thrown.
int findplates(const std::string& picture, const std::string& folder, std::vector<plate>& plates,
               seedclock clock = clockseed);

}  // namespace platefindv1
