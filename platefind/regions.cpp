#include "platefind/tool.h"

#include <opencv2/imgproc.hpp>

namespace platefindtool {

std::vector<cv::Point2f> regioncorners(const region& position)
{
    // An upright box as the rotated rectangle it is, so that both kinds come
    // out in the same order and turning sense.
    cv::RotatedRect rotated;
    if (const auto* box = std::get_if<cv::Rect>(&position))
        rotated = cv::RotatedRect(cv::Point2f(static_cast<float>(box->x) + 0.5f * static_cast<float>(box->width),
                                              static_cast<float>(box->y) + 0.5f * static_cast<float>(box->height)),
                                  cv::Size2f(box->size()), 0.0f);
    else
        rotated = std::get<cv::RotatedRect>(position);
    cv::Point2f corners[4];
    rotated.points(corners);
    return {corners, corners + 4};
}

double overlap(const region& position, const cv::Rect& box)
{
    const std::vector<cv::Point2f> crop = regioncorners(position);
    const std::vector<cv::Point2f> plate = regioncorners(box);
    std::vector<cv::Point2f> common;
    const double intersection = cv::intersectConvexConvex(crop, plate, common, true);
    const double joined = cv::contourArea(crop) + cv::contourArea(plate) - intersection;
    return joined > 0.0 ? intersection / joined : 0.0;
}

}  // namespace platefindtool
