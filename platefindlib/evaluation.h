// Evaluation of a batch's runs against ground truth: plate boxes and texts
// from NAME.txt files, which crops find them and how their texts read, and
// the scores per engine.
#pragma once

#include "platefindlib/picturerun.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platefind {

// Plate boxes and texts by picture file name, each list with the folder of
// the file it came from.
struct truthplate {
    cv::Rect box;
    std::string text;  // empty when the line gives none
};
struct truthfile {
    std::string folder;
    std::vector<truthplate> plates;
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
    // The texts of the plates found that have one in the truth, each read
    // from the crop that matches it best, with O and 0 counted as one
    // character: the labels write O where a plate format has 0.
    std::size_t withtext = 0;      // plates found with a text
    std::size_t readexactly = 0;   // read as the truth
    std::size_t readwithin = 0;    // the truth among the alternatives
    std::size_t wrongletters = 0;  // edit distance from the truth, summed
    std::size_t letters = 0;       // the truth's length, summed
    std::size_t unmatchedtexts = 0;  // crops that match no plate but carry a text
};
struct evaluation {
    std::vector<score> engines;
    bool read = false;  // the runs read the plates' texts: the reading is scored
    // Pictures that no truth file names (or several do and none lies beside
    // the picture), which the scores leave out.
    std::size_t withouttruth = 0;
};
// Each engine's score on the pictures that have ground truth; runs[i] is
// pictures[i]'s, with one run per engine; `read` when the runs read the
// plates' texts.
evaluation evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                    const std::vector<picturerun>& runs, const std::vector<const engine*>& engines, bool read);
// The scores as a table for people, and as one JSON line.
std::string scoretable(const evaluation& scores);
std::string jsonscores(const evaluation& scores);

// The middle value (the mean of the two middle ones); nothing for none.
std::optional<double> median(std::vector<double> values);

}  // namespace platefind
