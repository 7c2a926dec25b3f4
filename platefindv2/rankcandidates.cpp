#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <utility>

namespace platefindv2 {
namespace {

// Height over width of a normalised plate-like box lies in [4, 9): an
// upright box of characters. Outside it the penalty grows.
constexpr float shortestratio = 4.0f;
constexpr float longestratio = 9.0f;
constexpr double shortpenaltyscale = 16.0;  // 16 / r^2 meets 1 at r = 4
constexpr double longpenaltyoffset = 8.0;   // r - 8 meets 1 at r = 9
// Hue steps (0 to 179, a circle of 180): the hue a plate region is measured
// against, and where the shorter way round that circle changes direction.
constexpr double platehue = 27.0;
constexpr double oppositehue = 117.0;  // platehue + 90
constexpr double fullcircle = 180.0;
// The hue distance counts at most a fifth of the mean saturation, so grey
// regions add little whatever their hue.
constexpr double saturationshare = 5.0;

// Mean hue and saturation over the bounding box of the outline.
cv::Scalar meanhsv(const cv::Mat& scaled, const outline& points)
{
    const cv::Mat region(scaled, cv::boundingRect(points));
    cv::Mat hsv;
    cv::cvtColor(region, hsv, cv::COLOR_BGR2HSV, 0);
    return cv::mean(hsv);
}

float candidatepenalty(const cv::RotatedRect& candidate, const outline& points, const cv::Mat& scaled)
{
    const cv::Scalar hsv = meanhsv(scaled, points);
    const float colour = colourdistance(hsv[0], hsv[1]);
    return static_cast<float>((colour + 1.0) * shapepenalty(candidate));
}

}  // namespace

float shapepenalty(const cv::RotatedRect& candidate)
{
    const float r = candidate.size.height / candidate.size.width;
    if (r < shortestratio) {
        const double squared = static_cast<double>(r) * static_cast<double>(r);
        return static_cast<float>(shortpenaltyscale / squared);
    }
    if (r < longestratio)
        return 1.0f;
    return static_cast<float>(r - longpenaltyoffset);
}

double huedistance(double hue)
{
    return hue < oppositehue ? std::fabs(hue - platehue) : std::fabs(fullcircle + platehue - hue);
}

float colourdistance(double hue, double saturation)
{
    const double distance = huedistance(hue);
    const double cap = saturation / saturationshare;
    return static_cast<float>(distance <= cap ? distance : cap);
}

void orderbypenalty(std::vector<float>& penalties, std::vector<cv::RotatedRect>& candidates,
                    std::vector<outline>& outlines)
{
    // Not a stable sort: an entry can pass over an equal one on its way, and
    // the file numbers follow exactly this order.
    for (std::size_t i = 0; i < penalties.size(); ++i)
        for (std::size_t j = i; j < penalties.size(); ++j)
            if (penalties[j] < penalties[i]) {
                std::swap(penalties[i], penalties[j]);
                std::swap(candidates[i], candidates[j]);
                std::swap(outlines[i], outlines[j]);
            }
}

void rankcandidates(std::vector<cv::RotatedRect>& candidates, std::vector<outline>& outlines, const cv::Mat& scaled)
{
    std::vector<float> penalties(candidates.size(), 0.0f);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        penalties[i] = candidatepenalty(candidates[i], outlines[i], scaled);
    orderbypenalty(penalties, candidates, outlines);
}

}  // namespace platefindv2
