#include "platefindv1/stages.h"

#include "platefindv1/fastpaths/edgemask.h"

#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

namespace platefindv1 {
namespace {

// Below the size test's smallest area, in square pixels, with a pixel to
// spare for the fit's rounding.
constexpr long long toosmallarea = static_cast<long long>(smallestplatearea) - 1;

// True when no rectangle fitted to the contour can pass the size test: the
// upright box through its extreme points is already too small, and the
// minimum-area rectangle is never larger. Saves fitting the many specks.
bool toosmall(const std::vector<cv::Point>& contour)
{
    const cv::Rect box = cv::boundingRect(contour);
    return static_cast<long long>(box.width - 1) * (box.height - 1) < toosmallarea;
}

}  // namespace

std::vector<cv::RotatedRect> findcandidates(const cv::Mat& picture)
{
    // One pass makes the derivative picture and its histogram; the mask is
    // made in place of it.
    edgehistogram histogram;
    cv::Mat mask = findedges(picture, histogram);
    closeedges(mask, otsuthreshold(histogram));

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

    std::vector<cv::RotatedRect> candidates;
    for (const auto& contour : contours) {
        if (toosmall(contour))
            continue;
        const cv::RotatedRect rect = platefind::fitrectangle(contour);
        if (checkplatesize(rect))
            candidates.push_back(rect);
    }
    return candidates;
}

}  // namespace platefindv1
