// The candidate search's mask, made in one pass over the photo: the grey
// picture, its 5 x 5 box smoothing and its 8-bit horizontal Sobel derivative
// are computed row by row in a few cached rows, and only the derivative is
// kept; then thresholding at Otsu's level and the 17 x 3 closing work on it
// in place. Every value is, to the bit, what OpenCV 4.6's cvtColor
// (BGR2GRAY), blur, Sobel (CV_8U), threshold (THRESH_OTSU) and morphologyEx
// (MORPH_CLOSE, constant border that never counts) give one after the other.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>

namespace platefindv1 {

// How many pixels of the derivative have each value 0..255.
using edgehistogram = std::array<std::int64_t, 256>;

// The 8-bit derivative (dark-to-bright steps, left to right; negative values
// become 0) of the box-smoothed grey of an 8-bit BGR picture, and its
// histogram.
cv::Mat findedges(const cv::Mat& picture, edgehistogram& histogram);
// Otsu's threshold of the histogram: values above it are edges.
int otsuthreshold(const edgehistogram& histogram);
// Marks the edges above the threshold (255, else 0) and closes the marks with
// a 17 x 3 rectangle, in place.
void closeedges(cv::Mat& edges, int threshold);

// The steps of findedges whose arithmetic must be the library's, for tests.
// One row of grey values from `width` BGR pixels.
void greyrow(const uchar* bgr, int width, uchar* grey);
// The box average of five rows of horizontal sums of five grey values each.
void boxaveragerow(const std::array<const std::uint16_t*, 5>& sums, int width, uchar* average);

}  // namespace platefindv1
