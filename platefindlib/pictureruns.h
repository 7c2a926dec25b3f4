// Runs of the engines on many pictures, as the batch front ends make them:
// which pictures, one results folder per picture, each picture's run through
// the chosen engines, an overview picture, and each run as JSON lines.
#pragma once

#include "common/plate.h"
#include "platefindlib/engines.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platefind {

// ---- the pictures (pictures.cpp)

// The picture files the operands name: a file as it is, a folder as the
// picture files in it in name order (with `recursive`, those of its subfolders
// too, each at its name's place). Operands that do not exist are reported in
// `missing` as "path: reason".
std::vector<std::string> collectpictures(const std::vector<std::string>& operands, bool recursive,
                                         std::vector<std::string>& missing);
// One folder per picture under `output`: the picture's name without its
// extension, with "-2", "-3", ... added when an earlier picture took the name.
std::vector<std::string> picturefolders(const std::vector<std::string>& pictures, const std::string& output);

// ---- one picture's run (pictureruns.cpp, overview.cpp)

struct enginerun {
    const engine* which = nullptr;  // the table's entry
    int result = -1;
    double milliseconds = 0;
    std::string error;  // why the run failed; empty when result is 1
    std::vector<plate> plates;
};

struct picturerun {
    std::string error;            // why the picture as a whole was not processed
    std::vector<enginerun> runs;  // one per engine asked for, in that order
};

// Runs the engines on one picture, writing their crops into `folder` (made
// here, emptied of those engines' earlier crops), and with `overview` the
// overview picture. Nothing is left behind for a picture that cannot be
// read.
picturerun runpicture(const std::vector<const engine*>& engines, bool overview, const std::string& picture,
                      const std::string& folder);
// A picture that was not processed: each engine's run failed for `reason`.
picturerun failedrun(const std::vector<const engine*>& engines, const std::string& reason);
// True when the picture or one of its engines' runs failed.
bool failed(const picturerun& run);
// Each failure of a picture's run, "picture: reason" or
// "picture: engine: reason".
std::vector<std::string> failures(const std::string& picture, const picturerun& run);

// The picture with each plate's outline drawn and numbered in its engine's
// colour, and a key of the engines in the top left corner.
cv::Mat drawoverview(const cv::Mat& picture, const std::vector<enginerun>& runs);

// ---- as JSON (json.cpp, jsonlines.cpp)

// One JSON object per engine, each on a line of its own, "\n" ended.
std::string jsonlines(const std::string& picture, const std::string& folder, const picturerun& run);
// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string jsonstring(const std::string& text);
// A JSON number in the shortest digits that read back as the same value,
// null for infinities and NaN.
std::string jsonnumber(double value);
std::string jsonnumber(float value);

}  // namespace platefind
