// Car photos with one readable plate, for the reader's tests: the text in
// OpenCV's own Hershey lettering, so that no font file is needed.
#pragma once

#include "tests/common/testhelpers.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace readertest {

struct platephoto {
    cv::Mat photo;                     // 8-bit BGR, as a JPEG decodes
    std::vector<cv::Point2f> corners;  // the plate's, as cv::RotatedRect::points gives them
};

// A car photo (testhelpers::drawcar's, 640 x 480 unless told) with a white
// plate bearing the text in black at the drawn plate's place and turn (each
// line of a text with '\n' in a band of its own, top first), passed through
// JPEG at quality 90. The same arguments give the same pixels.
platephoto drawtextplate(const std::string& text, const testhelpers::drawnplate& plate,
                         int face = cv::FONT_HERSHEY_DUPLEX, unsigned texture = 1, cv::Size picturesize = {640, 480});

}  // namespace readertest
