// Made-up street photos for the benchmarks: a textured scene with cars and
// plate-like regions, some tilted, some close to the photo's border.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platebench {

struct scene {
    std::string name;  // for example "12MP"
    cv::Size size;     // pixels
    int plates;        // plate-like regions drawn into it
};

// The photo sizes the benchmark makes: 0.3, 1, 3 and 12 megapixels.
std::vector<scene> standardscenes();

// The scene's pixels; the same scene and variant give the same pixels.
cv::Mat drawscene(const scene& s, unsigned variant = 0);

}  // namespace platebench
