#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace platefindv2 {
namespace {

// Height over width of a normalised plate-like box lies in [4, 9): an
// upright box of characters. Outside it the penalty grows, as 16 / r^2 below
// and r - 8 above, each meeting 1 at the window's end.
constexpr float shortestratio = 4.0f;
constexpr float longestratio = 9.0f;
constexpr double shortpenaltyscale = double{shortestratio} * double{shortestratio};
constexpr double longpenaltyoffset = double{longestratio} - 1.0;
// Hue steps (0 to 179, a circle of 180): the hue a plate region is measured
// against, and where the shorter way round that circle changes direction.
constexpr double platehue = 27.0;
constexpr double fullcircle = 180.0;
constexpr double oppositehue = platehue + fullcircle / 2.0;  // 117
// The hue distance counts at most a fifth of the mean saturation, so grey
// regions add little whatever their hue.
constexpr double saturationshare = 5.0;

// Fixed point of the hue and saturation arithmetic: 12 fraction bits.
constexpr int fractionbits = 12;
constexpr int half = 1 << (fractionbits - 1);

// 255 / v and 30 / d (a sixth of the hue circle over the spread of B, G and
// R), in fixed point rounded to nearest, 0 for 0.
struct divisions {
    int saturation[256];
    int hue[256];
};
divisions makedivisions()
{
    divisions d{};
    for (int i = 1; i < 256; ++i) {
        d.saturation[i] = cvRound((255 << fractionbits) / static_cast<double>(i));
        d.hue[i] = cvRound((static_cast<int>(fullcircle) << fractionbits) / (6.0 * i));
    }
    return d;
}
const divisions divide = makedivisions();

// Mean hue and saturation over the bounding box of the outline.
cv::Vec2d meanhsv(const cv::Mat& scaled, const outline& points)
{
    return meanhuesaturation(cv::Mat(scaled, cv::boundingRect(points)));
}

float candidatepenalty(const candidate& c, const cv::Mat& scaled)
{
    const cv::Vec2d hsv = meanhsv(scaled, c.points);
    const float colour = colourdistance(hsv[0], hsv[1]);
    return static_cast<float>((colour + 1.0) * shapepenalty(c.rectangle));
}

}  // namespace

cv::Vec2b huesaturation(const cv::Vec3b& bgr)
{
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    const int v = std::max({b, g, r});
    const int spread = v - std::min({b, g, r});
    const int saturation = (spread * divide.saturation[v] + half) >> fractionbits;
    // In sixths of the circle, times the spread: the largest channel gives
    // the sixth the hue lies around (red 0, green 2, blue 4; a tie goes to
    // red, then green), the other two's difference its place there.
    const int sixths = v == r ? g - b : v == g ? b - r + 2 * spread : r - g + 4 * spread;
    int hue = (sixths * divide.hue[spread] + half) >> fractionbits;
    if (hue < 0)
        hue += static_cast<int>(fullcircle);
    return {cv::saturate_cast<uchar>(hue), static_cast<uchar>(saturation)};
}

cv::Vec2d meanhuesaturation(const cv::Mat& region)
{
    CV_Assert(region.type() == CV_8UC3);
    std::int64_t hues = 0, saturations = 0;
    for (int y = 0; y < region.rows; ++y) {
        const cv::Vec3b* pixels = region.ptr<cv::Vec3b>(y);
        for (int x = 0; x < region.cols; ++x) {
            const cv::Vec2b hs = huesaturation(pixels[x]);
            hues += hs[0];
            saturations += hs[1];
        }
    }
    // As cv::mean: the sums times the reciprocal of the count.
    const double reciprocal = region.empty() ? 0.0 : 1.0 / static_cast<double>(region.total());
    return {static_cast<double>(hues) * reciprocal, static_cast<double>(saturations) * reciprocal};
}

float shapepenalty(const cv::RotatedRect& rectangle)
{
    const float r = rectangle.size.height / rectangle.size.width;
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

void orderbypenalty(std::vector<float>& penalties, std::vector<candidate>& candidates)
{
    // Not a stable sort: an entry can pass over an equal one on its way, and
    // the file numbers follow exactly this order.
    for (std::size_t i = 0; i < penalties.size(); ++i)
        for (std::size_t j = i; j < penalties.size(); ++j)
            if (penalties[j] < penalties[i]) {
                std::swap(penalties[i], penalties[j]);
                std::swap(candidates[i], candidates[j]);
            }
}

void rankcandidates(std::vector<candidate>& candidates, const cv::Mat& scaled)
{
    std::vector<float> penalties(candidates.size(), 0.0f);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        penalties[i] = candidatepenalty(candidates[i], scaled);
    orderbypenalty(penalties, candidates);
}

}  // namespace platefindv2
