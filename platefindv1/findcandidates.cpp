#include "platefindv1/stages.h"

#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

namespace platefindv1 {
namespace {

constexpr int blursize = 5;  // pixels, box smoothing before the derivative
// The closing joins the edges of neighbouring characters along a row.
const cv::Size closingsize(17, 3);  // pixels, width x height
// Below the size test's smallest area, in square pixels, with a pixel to
// spare for the fit's rounding.
constexpr int toosmallarea = 1062;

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
    // Each full-size picture goes as soon as the next one is made, and the
    // mask is made in place of the edges: a photo-sized buffer less.
    cv::Mat mask;
    {
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        cv::blur(grey, grey, cv::Size(blursize, blursize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        // 8-bit output: only dark-to-bright transitions, left to right, remain.
        cv::Sobel(grey, mask, CV_8U, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    }
    cv::threshold(mask, mask, 0.0, 255.0, cv::THRESH_OTSU | cv::THRESH_BINARY);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, closingsize, cv::Point(-1, -1));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());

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
