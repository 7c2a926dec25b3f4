/*
 * Holds one network and three checked settings, and passes them on each call to the free functions
 * that search a whole photo or follow expected boxes.
 */
#include "platefindv3/detector.h"

#include "platefindv3/stages.h"

#include <stdexcept>
#include <string>

namespace platefindv3 {
namespace {

// A rate from 0 to 1, or the setting's message; NaN is none.
float checkedrate(float value, const char* setting)
{
    // Negated so that NaN, which fails both comparisons, throws as well.
    if (!(value >= 0.0f && value <= 1.0f))
        throw std::invalid_argument(std::string(setting) + " is from 0 to 1, not " + std::to_string(value));
    return value;
}

}  // namespace

detector::detector(modelbytes model) : network_(std::make_unique<platenetwork>(readnetwork(model))) {}
// Defined here because the header only declares platenetwork, and unique_ptr needs the complete
// type to delete it.
detector::~detector() = default;
detector::detector(detector&&) noexcept = default;
detector& detector::operator=(detector&&) noexcept = default;

void detector::setscorethreshold(float score)
{
    // The check throws before the assignment, so a rejected value leaves the old threshold in
    // force.
    score_ = checkedrate(score, "the score threshold");
}

void detector::setoverlapthreshold(float overlap)
{
    overlap_ = checkedrate(overlap, "the overlap threshold");
}

void detector::settopk(std::size_t most)
{
    if (most < 1)
        throw std::invalid_argument("top k is 1 or more, not 0");
    topk_ = most;
}

std::vector<scoredbox> detector::detect(const cv::Mat& photo)
{
    return findboxes(*network_, photo, score_, overlap_, topk_);
}

std::vector<std::optional<scoredbox>> detector::follow(const cv::Mat& photo, const std::vector<cv::Rect2f>& expected)
{
    // Neither the overlap threshold nor top k applies here.
    return followboxes(*network_, photo, expected, score_);
}

}  // namespace platefindv3
