// One picture's run through the chosen engines, as the batch front ends make
// it: its folder made and emptied of earlier crops, each engine's run, and
// an overview picture.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/enginerun.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platefind {

struct picturerun {
    std::string error;            // why the picture as a whole was not processed
    std::vector<enginerun> runs;  // one per engine asked for, in that order
};

// Runs the engines on one picture, writing their crops (unless
// options.crops is false) into `folder` (made here, emptied of those
// engines' earlier crops), and with `overview` the overview picture; the
// folder is left alone when neither is written. Nothing is left behind for
// a picture that cannot be read.
picturerun runpicture(const std::vector<const engine*>& engines, bool overview, const std::string& picture,
                      const std::string& folder, const runoptions& options = {});
// Removes the engine's crop files from the folder, and the hidden ones a
// killed run was writing, so that an earlier run's crops do not pass for
// the next one's. Files that cannot be removed stay.
void removecrops(const std::string& folder, const engine& which);
// A picture that was not processed: each engine's run failed for `reason`.
picturerun failedrun(const std::vector<const engine*>& engines, const std::string& reason);
// True when the picture or one of its engines' runs failed.
bool failed(const picturerun& run);
// Each failure of a picture's run, "picture: reason" or
// "picture: engine: reason".
std::vector<std::string> failures(const std::string& picture, const picturerun& run);
// Each of its runs' warnings, once: "picture: warning: the picture is
// damaged: ...".
std::vector<std::string> warnings(const std::string& picture, const picturerun& run);

// The picture with each plate's outline drawn and numbered in its engine's
// colour, its text beside its number, and a key of the engines in the top left corner (overview.cpp).
cv::Mat drawoverview(const cv::Mat& picture, const std::vector<enginerun>& runs);

}  // namespace platefind
