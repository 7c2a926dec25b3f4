// The three engines as the tests over all of them take them: by their shared
// libraries for getlicplate and by platefindlib's name for runengine, with what
// two runs of each must share.
#pragma once

#include "platefindlib/enginerun.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace enginecases {

struct engineundertest {
    const char* name;     // as platefindlib names it
    std::string library;  // file name beside the test programs
    // What it must find of a plate drawn on a car (testhelpers::drawcar): a
    // plate whose bounding box overlaps the drawn plate's by an intersection
    // over union of at least this. On the tests' cars v1's boxes overlap by
    // 0.93 or more, v2's (a margin around the plate) by 0.65, v3's by 0.79.
    double leastoverlap;
    // Whether that plate's crop is the photo's pixels in its box, in colour
    // (variant 3's), rather than a picture the engine makes of them.
    bool cropisbox;
    // Its crops depend on the clock second of the call (variant 1 seeds its
    // refinement's random numbers from it): two runs are compared by their
    // files' names and picture sizes and their plates' positions, not by bytes.
    bool clockseeded;
};
// Every engine of the library's table, in its order.
const std::vector<engineundertest>& engines();

// For the test names: "v1", "v2", "v3".
std::ostream& operator<<(std::ostream& out, const engineundertest& e);
std::string enginename(const testing::TestParamInfo<engineundertest>& tested);

// platefindlib's engine of that name; the test fails when there is none.
const platefind::engine& libraryengine(const engineundertest& e);
// getlicplate of its shared library, loaded once.
testhelpers::engineentry loaded(const engineundertest& e);
// A getlicplate call with std::string arguments.
int getlicplate(const engineundertest& e, const std::string& picture, const std::string& folder);

// A folder's files as two runs of the engine must share them: by name, the
// bytes, or for a clock-seeded engine the picture's size.
std::map<std::string, std::string> cropsummary(const std::string& folder, const engineundertest& e);
// The same plates: numbers, kinds of position, corners, bounding boxes, scores
// and, unless the engine is clock-seeded, the crops' pixels.
void expectsameplates(const std::vector<platefind::plate>& found, const std::vector<platefind::plate>& expected,
                      const engineundertest& e);

// Each drawn plate of the photo (as the engine read it: grey, BGR or BGRA)
// found among the engine's plates as it must be (leastoverlap, cropisbox).
void expectfound(const std::vector<platefind::plate>& found, const cv::Mat& photo,
                 const std::vector<testhelpers::drawnplate>& drawn, const engineundertest& e);

// A level plate for a 640 x 480 car, which every engine finds.
const testhelpers::drawnplate levelplate{{320, 300}, {200, 44}, 0.0f};

}  // namespace enginecases
