// Evaluation of a batch's runs against ground truth: plate boxes from
// NAME.txt files, which crops find them, and the scores per engine.
#pragma once

#include "platefindlib/picturerun.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platefind {

// Plate boxes by picture file name, each list with the folder of the file it
// came from.
struct truthfile {
    std::string folder;
    std::vector<cv::Rect> boxes;
};
using truthset = std::map<std::string, std::vector<truthfile>>;

// Every NAME.txt file at or under `path`; throws std::runtime_error naming the
// file and line of a line that is not "NAME.jpg x y width height TEXT".
truthset readtruth(const std::string& path);

struct score {
    std::string engine;
    std::size_t pictures = 0;  // with ground truth
    std::size_t plates = 0;
    std::size_t found = 0;
    std::size_t crops = 0;
    std::size_t unmatched = 0;
    std::vector<double> milliseconds;  // of the runs that completed
};
struct evaluation {
    std::vector<score> engines;
    // Pictures that no truth file names (or several do and none lies beside
    // the picture), which the scores leave out.
    std::size_t withouttruth = 0;
};
// Each engine's score on the pictures that have ground truth; runs[i] is
// pictures[i]'s, with one run per engine.
evaluation evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                    const std::vector<picturerun>& runs, const std::vector<const engine*>& engines);
// The scores as a table for people, and as one JSON line.
std::string scoretable(const evaluation& scores);
std::string jsonscores(const evaluation& scores);

// The middle value (the mean of the two middle ones); nothing for none.
std::optional<double> median(std::vector<double> values);

}  // namespace platefind
