#include "platereader/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace platereader {
namespace {

// pixels: the plate's corners lie this far inside the straightened picture,
// so that characters touching the region's edge are still seen whole.
constexpr int marginx = 3;
constexpr int marginy = 2;
// A region whose text side is longer than this many times the picture's is
// first shrunk by pixel areas: the warp alone would skip pixels.
constexpr double largestscale = 2.0;

}  // namespace

cv::Mat straighten(const cv::Mat& photo, const std::array<cv::Point2f, 4>& corners)
{
    if (photo.empty() || photo.type() != CV_8UC3)
        CV_Error(cv::Error::StsBadArg, "the photo is empty or not 8-bit BGR");
    std::array<cv::Point2d, 4> quad;
    std::copy(corners.begin(), corners.end(), quad.begin());
    const cv::Point2d diagonal1 = quad[2] - quad[0], diagonal2 = quad[3] - quad[1];
    if (0.5 * std::abs(diagonal1.cross(diagonal2)) < 1.0)
        CV_Error(cv::Error::StsBadArg, "the plate corners enclose less than a square pixel");
    double low[2] = {quad[0].x, quad[0].y}, high[2] = {quad[0].x, quad[0].y};
    for (const cv::Point2d& p : quad) {
        low[0] = std::min(low[0], p.x), low[1] = std::min(low[1], p.y);
        high[0] = std::max(high[0], p.x), high[1] = std::max(high[1], p.y);
    }
    // Bounds far outside int's range clip to the photo, as every other would.
    const auto clip = [](double v, int size) { return static_cast<int>(std::clamp(v, 0.0, double(size))); };
    const int left = clip(std::floor(low[0]), photo.cols), top = clip(std::floor(low[1]), photo.rows);
    const int right = clip(std::ceil(high[0]) + 1, photo.cols), bottom = clip(std::ceil(high[1]) + 1, photo.rows);
    if (right <= left || bottom <= top)
        CV_Error(cv::Error::StsBadArg, "the plate region lies outside the photo");

    cv::Mat region;
    cv::cvtColor(photo(cv::Rect(left, top, right - left, bottom - top)), region, cv::COLOR_BGR2GRAY);
    for (cv::Point2d& p : quad)
        p -= cv::Point2d(left, top);
    const double platewidth = std::max(cv::norm(quad[1] - quad[0]), cv::norm(quad[2] - quad[3]));
    // Shrunk by a whole factor, which the library averages fast (any other
    // costs four times as much), the plate stays at least as wide as the
    // picture's text and at most largestscale times that. A plate reaching
    // far beyond the photo would ask for more than the region's narrower
    // side, and the region would be padded to a multiple of it (gigabytes
    // for corners 1e7 pixels away): it shrinks to a pixel across that side
    // instead, and the work stays within twice the region's sides.
    const double wanted = std::ceil(platewidth / (largestscale * (inputwidth - 2 * marginx)));
    const int factor = static_cast<int>(std::min(wanted, double(std::min(region.cols, region.rows))));
    if (factor > 1) {
        cv::copyMakeBorder(region, region, 0, (factor - region.rows % factor) % factor, 0,
                           (factor - region.cols % factor) % factor, cv::BORDER_REPLICATE);
        for (cv::Point2d& p : quad)
            p /= factor;
        cv::resize(region, region, cv::Size(region.cols / factor, region.rows / factor), 0, 0, cv::INTER_AREA);
    }
    const cv::Point2f source[4] = {quad[0], quad[1], quad[2], quad[3]};
    const cv::Point2f target[4] = {{float(marginx), float(marginy)},
                                   {float(inputwidth - marginx), float(marginy)},
                                   {float(inputwidth - marginx), float(inputheight - marginy)},
                                   {float(marginx), float(inputheight - marginy)}};
    cv::Mat straightened;
    cv::warpPerspective(region, straightened, cv::getPerspectiveTransform(source, target),
                        cv::Size(inputwidth, inputheight), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return straightened;
}

}  // namespace platereader
