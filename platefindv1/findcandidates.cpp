#include "platefindv1/stages.h"

#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

namespace platefindv1 {
namespace {

constexpr int blursize = 5;  // pixels, box smoothing before the derivative
// The closing joins the edges of neighbouring characters along a row.
const cv::Size closingsize(17, 3);  // pixels, width x height

}  // namespace

std::vector<cv::RotatedRect> findcandidates(const cv::Mat& picture)
{
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, grey, cv::Size(blursize, blursize), cv::Point(-1, -1), cv::BORDER_DEFAULT);

    // 8-bit output: only dark-to-bright transitions, left to right, remain.
    cv::Mat edges;
    cv::Sobel(grey, edges, CV_8U, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);

    cv::Mat mask;
    cv::threshold(edges, mask, 0.0, 255.0, cv::THRESH_OTSU | cv::THRESH_BINARY);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, closingsize, cv::Point(-1, -1));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

    std::vector<cv::RotatedRect> candidates;
    for (const auto& contour : contours) {
        const cv::RotatedRect rect = platefind::fitrectangle(contour);
        if (checkplatesize(rect))
            candidates.push_back(rect);
    }
    return candidates;
}

}  // namespace platefindv1
