// Evaluation of the runs against ground truth: plate boxes from NAME.txt
// files, which crops find them, and the scores per engine.
#pragma once

#include "platefindlib/picturerun.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace platefindtool {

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
// The boxes of a picture, or null when no truth file names it (or several
// name it and none lies beside the picture).
const std::vector<cv::Rect>* truthfor(const truthset& truth, const std::string& picture);
// Intersection over union of a crop's position and a plate's box, as polygons.
double overlap(const platefind::plateposition& position, const cv::Rect& box);

struct score {
    std::string engine;
    std::size_t pictures = 0;  // with ground truth
    std::size_t plates = 0;
    std::size_t found = 0;
    std::size_t crops = 0;
    std::size_t unmatched = 0;
    std::vector<double> milliseconds;
};
std::vector<score> evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                            const std::vector<platefind::picturerun>& runs,
                            const std::vector<const platefind::engine*>& engines);
void printscores(std::FILE* out, const std::vector<score>& scores);
std::string jsonscores(const std::vector<score>& scores);

}  // namespace platefindtool
