#include "platereader/platereader.h"
#include "platereader/stages.h"

#include <string>

namespace platereader {

reading readplate(const cv::Mat& photo, const std::vector<cv::Point2f>& corners, region formats)
{
    const std::vector<alternative> texts =
        judgeplate(rankformats(readlines(photo, ordercorners(corners)), formats));
    reading r;
    r.text = texts.front().text;
    r.confidence = texts.front().confidence;
    r.alternatives = texts;
    return r;
}

reading readplate(const cv::Mat& photo, const cv::Rect& box, region formats)
{
    // Corners from a negative size would enclose a region all the same.
    if (box.width <= 0 || box.height <= 0)
        CV_Error(cv::Error::StsBadArg, "the box's width and height are not both above 0: " +
                                           std::to_string(box.width) + " x " + std::to_string(box.height));
    // As cv::RotatedRect::points gives an upright box's corners; the far
    // ones summed as floats, which an int may not hold.
    const float left = float(box.x), top = float(box.y);
    const float right = left + float(box.width), bottom = top + float(box.height);
    const std::vector<cv::Point2f> corners = {{left, bottom}, {left, top}, {right, top}, {right, bottom}};
    return readplate(photo, corners, formats);
}

}  // namespace platereader
