/*
 * Chains the reading stages from corners to ranked texts; an upright box takes the same path once
 * turned into four corners.
 */
#include "platereader/platereader.h"
#include "platereader/stages.h"

namespace platereader {

reading readplate(const cv::Mat& photo, const std::vector<cv::Point2f>& corners, region formats)
{
    // Judging comes last: it may put an empty text in front, which rankformats would move behind
    // fitting texts under region::br.
    const std::vector<alternative> texts =
        judgeplate(rankformats(readtexts(straighten(photo, ordercorners(corners))), formats));
    reading r;
    // front() relies on readtexts giving at least one text, as rankformats and judgeplate return
    // an empty list unchanged.
    r.text = texts.front().text;
    r.confidence = texts.front().confidence;
    r.alternatives = texts;
    return r;
}

reading readplate(const cv::Mat& photo, const cv::Rect& box, region formats)
{
    // As cv::RotatedRect::points gives an upright box's corners.
    const std::vector<cv::Point2f> corners = {cv::Point2f(float(box.x), float(box.y + box.height)),
                                              cv::Point2f(float(box.x), float(box.y)),
                                              cv::Point2f(float(box.x + box.width), float(box.y)),
                                              cv::Point2f(float(box.x + box.width), float(box.y + box.height))};
    return readplate(photo, corners, formats);
}

}  // namespace platereader
