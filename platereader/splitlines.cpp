#include "platereader/stages.h"

namespace platereader {
namespace {

// The point at share t of the way from a to b.
cv::Point2f between(const cv::Point2f& a, const cv::Point2f& b, double t)
{
    return a + (b - a) * static_cast<float>(t);
}

}  // namespace

std::array<std::array<cv::Point2f, 4>, 2> splitlines(const std::array<cv::Point2f, 4>& quad)
{
    const double upper = 0.5 + lineoverlap, lower = 0.5 - lineoverlap;
    const cv::Point2f upperleft = between(quad[0], quad[3], upper), upperright = between(quad[1], quad[2], upper);
    const cv::Point2f lowerleft = between(quad[0], quad[3], lower), lowerright = between(quad[1], quad[2], lower);
    return {{{quad[0], quad[1], upperright, upperleft}, {lowerleft, lowerright, quad[2], quad[3]}}};
}

}  // namespace platereader
