// The stages of variant 1, for the exported entry, tests and tools.
//
// Each stage is one file of this folder: findcandidates, checkplatesize,
// refinecandidate (with drawseeds), cropplate, equalizeplate, and findplates
// that runs them in order. fastpaths/ holds what the stages call instead of
// the image library where the library's own call cost most, each giving the
// library's result to the bit and tested against it: edgemask (the candidate
// search's mask), fillfromseed (cv::floodFill for the refinement),
// rotatedpatch (warpAffine and getRectSubPix for the crop) and rowloop.h
// (the pixel loops compiled for AVX2 and the baseline).
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platefindv1 {

// Regions of dense vertical edges whose rectangle has a plate's size and shape,
// in the order in which the contour search returns them.
std::vector<cv::RotatedRect> findcandidates(const cv::Mat& picture);
// True when the rectangle's area and aspect ratio are those of a plate.
bool checkplatesize(cv::RotatedRect rect);
// 4.7272: width over height of a plate. The size test's area window, both
// bounds inclusive, runs from the area of such a plate 15 pixels high to one
// 125 pixels high (1063.62 and 73862.5 square pixels), fraction dropped.
constexpr double plateratio = 4.7272;
constexpr double lowestplate = 15, highestplate = 125;  // pixels
constexpr double smallestplatearea = static_cast<long long>(plateratio * lowestplate * lowestplate);    // 1063
constexpr double largestplatearea = static_cast<long long>(plateratio * highestplate * highestplate);  // 73862
// The ten flood-fill seeds of a candidate, drawn with std::rand (x before y),
// inside the picture or not.
std::vector<cv::Point> drawseeds(const cv::RotatedRect& candidate);
// The rectangle around ten flood fills from seeds drawn after srand(seed), in
// fill-mask coordinates (one pixel right of and below the picture's), or
// nothing when it fails checkplatesize or no seed lay inside the picture.
std::optional<cv::RotatedRect> refinecandidate(const cv::Mat& picture, const cv::RotatedRect& candidate, unsigned seed);
// pixels, width x height of every crop
inline const cv::Size cropsize(144, 33);
// The refined rectangle's content turned upright, cropsize, grey, equalised.
cv::Mat cropplate(const cv::Mat& picture, const cv::RotatedRect& refined);
// A new histogram-equalised copy of an 8-bit grey picture.
cv::Mat equalizeplate(const cv::Mat& grey);

// The seed of each candidate's refinement: the calendar time in seconds, or
// one second given for every candidate (to cut a run's crops again).
using seedclock = std::function<unsigned()>;
unsigned clockseed();

// The start of its crop files' names.
constexpr const char* fileprefix = "licplate_v1_";

// The run of getlicplate on a read picture: searches, then refines and crops
// candidate by candidate, each refinement seeded by clock(). Each plate is
// numbered by its candidate's index, so the numbers have gaps where a
// refinement failed; its position is the refined rectangle in picture
// coordinates, its crop cropplate's picture. The library's errors are thrown.
std::vector<platefind::plate> findplates(const cv::Mat& source, seedclock clock = clockseed);

}  // namespace platefindv1
