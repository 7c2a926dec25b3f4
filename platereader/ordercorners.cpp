/*
 * Puts four corners, given around a plate in either direction, into the order top left, top right,
 * bottom right, bottom left of its upright text.
 */
#include "platereader/stages.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace platereader {

std::array<cv::Point2f, 4> ordercorners(const std::vector<cv::Point2f>& corners)
{
    CV_Assert(corners.size() == 4);
    std::array<cv::Point2f, 4> c;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y))
            CV_Error(cv::Error::StsBadArg, "a plate corner is not a finite number");
        c[i] = corners[i];
    }
    // side[i] runs from corner i to the next, the last back to corner 0.
    double side[4];
    for (std::size_t i = 0; i < 4; ++i)
        side[i] = cv::norm(cv::Point2d(c[(i + 1) % 4]) - cv::Point2d(c[i]));
    // Sides 1-2 and 3-0 run along the text, 1-2 above 3-0.
    if (side[0] + side[2] > side[1] + side[3])
        std::rotate(c.begin(), c.begin() + 1, c.end());
    // y grows downward, so the larger sum is the lower side; rotating by two swaps the long sides
    // and keeps the direction around the plate.
    if (double(c[1].y) + c[2].y > double(c[3].y) + c[0].y)
        std::rotate(c.begin(), c.begin() + 2, c.end());
    if (c[1].x <= c[2].x)
        return {c[1], c[2], c[3], c[0]};
    // The corners were given the other way round.
    return {c[2], c[1], c[0], c[3]};
}

}  // namespace platereader
