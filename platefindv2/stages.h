// The stages of variant 2, for the exported entry, tests and tools.
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace platefindv2 {

// Every boundary pixel of one region of the edge mask, or of several joined
// regions, in scaled-picture pixels.
using outline = std::vector<cv::Point>;

// pixels: the search always works at this size, whatever the source's aspect
// ratio (other ratios are stretched or squeezed).
inline const cv::Size scaledsize(320, 240);
// The search's working copy of the source picture: scaledsize, bilinear.
cv::Mat scalepicture(const cv::Mat& source);
// Source pixels per scaled pixel along one axis, in single precision.
float scalefactor(int sourcepixels, int scaledpixels);

// 0/255 mask of the closed strong vertical edges of the scaled picture.
cv::Mat buildedgemask(const cv::Mat& scaled);

// One plate candidate: its normalised rectangle, and the points of every
// outline joined into it, which the rectangle is fitted to.
struct candidate {
    cv::RotatedRect rectangle;
    outline points;
};

// What the candidate search hands on: the edge mask, and the candidates in
// the order their first outline was visited.
struct edgecandidates {
    cv::Mat edgemask;
    std::vector<candidate> candidates;
};
edgecandidates findedgecandidates(const cv::Mat& scaled);
// True when a fitted rectangle (angle in [-90, 0)) lies within 10 degrees of
// level or of upright.
bool passestilttest(const cv::RotatedRect& fitted);
// The rectangle turned so that its width is the side nearer to horizontal,
// angle within [-90, 90].
cv::RotatedRect normalisecandidate(cv::RotatedRect rect);
// True when the new rectangle r lies beside candidate c on one line
// (horizontal) or above or below it in one column (vertical), for an edge
// mask of `rows` x `columns`.
bool horizontaljointest(const cv::RotatedRect& c, const cv::RotatedRect& r, int rows, int columns);
bool verticaljointest(const cv::RotatedRect& c, const cv::RotatedRect& r, int rows, int columns);
// The points of an outline that are the first or last of it in their row and
// also the first or last in their column, in the outline's order: every
// corner of the outline's convex hull is one of them, so their minimum-area
// rectangle is the outline's, to the bit, from far fewer points.
outline cornerpoints(const outline& points);
// One visited outline: dropped by the tilt test, joined to the first earlier
// candidate that passes a join test (which is refitted), or appended as a
// new candidate.
void addoutline(std::vector<candidate>& candidates, outline points, int rows, int columns);

// Removes every candidate whose rectangle's area is not strictly between
// 0.7 % and 5.5 % of the edge mask's.
void filterbyarea(std::vector<candidate>& candidates, int rows, int columns);
// Orders the candidates by ascending penalty (orderbypenalty).
void rankcandidates(std::vector<candidate>& candidates, const cv::Mat& scaled);
// 1 for a normalised candidate whose height over width lies in [4, 9), more
// the further it lies outside. For candidates that passed the area window,
// so neither side is 0.
float shapepenalty(const cv::RotatedRect& rectangle);
// The hue (0 to 179, in steps of 2 degrees) and saturation (0 to 255) of an
// 8-bit BGR colour, as the image library converts 8-bit pictures.
cv::Vec2b huesaturation(const cv::Vec3b& bgr);
// The mean hue and saturation of an 8-bit BGR picture, as cv::mean of its
// conversion would give them; 0 for an empty one.
cv::Vec2d meanhuesaturation(const cv::Mat& region);
// Distance of a mean hue (0 to 179) from 27 on the hue circle of 180 steps.
double huedistance(double hue);
// The hue distance, capped at a fifth of the mean saturation.
float colourdistance(double hue, double saturation);
// The exchange procedure of the ranking: for each i, every later entry j with
// a lower penalty than entry i is exchanged with it, penalty and candidate.
void orderbypenalty(std::vector<float>& penalties, std::vector<candidate>& candidates);

// One cut-out of the source picture, and where it lies there.
struct crop {
    cv::Rect position;  // source-picture pixels
    cv::Mat picture;    // 8-bit BGR, a copy
};
// One crop per candidate, around its outline's bounding box, in the
// candidates' order.
std::vector<crop> extractcrops(const std::vector<candidate>& candidates, const cv::Mat& source, float sx, float sy);
// The upright rectangle of the source picture (size `source`) around a box in
// scaled-picture pixels: widened by a margin of 3 % of width plus height,
// scaled by sx and sy, rounded up and clamped below the last row and column.
// Its width or height is below 1 only for boxes at the border of a tiny
// source picture.
cv::Rect croprectangle(const cv::Rect& box, cv::Size source, float sx, float sy);
// The crop's value plane thresholded by Otsu's method: 8-bit, 0 or 255.
cv::Mat binarisecrop(const cv::Mat& crop);
// The value plane of the hue, saturation and value of an 8-bit BGR picture:
// the largest of B, G and R. Raises for an empty picture.
cv::Mat valueplane(const cv::Mat& picture);

// The start of its crop files' names.
constexpr const char* fileprefix = "licplate_v2_";

// Every crop binarised, as the plates of ranks 0, 1, ..., each at its crop's
// upright rectangle.
std::vector<platefind::plate> binarisecrops(const std::vector<crop>& crops);

// The run of getlicplate on a read picture: scales it, searches, filters,
// ranks, cuts every crop, then binarises them. The library's errors are
// thrown.
std::vector<platefind::plate> findplates(const cv::Mat& source);

}  // namespace platefindv2
