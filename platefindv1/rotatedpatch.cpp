#include "platefindv1/rotatedpatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace platefindv1 {
namespace {

// The fixed-point format in which cv::warpAffine hands source positions to
// cv::remap: 10 fraction bits while the position is summed, 5 (the
// interpolation table's 32 steps) when it is handed on.
constexpr int sumbits = 10;
constexpr int tablebits = cv::INTER_BITS;
constexpr int tablesteps = 1 << tablebits;
constexpr double sumscale = 1 << sumbits;
constexpr int rounding = (1 << sumbits) / tablesteps / 2;

// The destination-to-source matrix that cv::warpAffine derives from a
// source-to-destination one, with the same operations in the same order.
void invertlikewarpaffine(const cv::Mat& rotation, double m[6])
{
    for (int i = 0; i < 6; ++i)
        m[i] = rotation.at<double>(i / 3, i % 3);
    double d = m[0] * m[4] - m[1] * m[3];
    d = d != 0 ? 1. / d : 0;
    const double a11 = m[4] * d, a22 = m[0] * d;
    m[0] = a11;
    m[1] *= -d;
    m[3] *= -d;
    m[4] = a22;
    const double b1 = -m[0] * m[2] - m[1] * m[5];
    const double b2 = -m[3] * m[2] - m[4] * m[5];
    m[2] = b1;
    m[5] = b2;
}

// The rows and columns of the rotated picture that getRectSubPix reads for
// the patch: from the pixel left of and above its first sample to the one
// right of and below its last, clamped into the picture, where the cut-out
// repeats the border pixels. Never empty.
cv::Rect sampledregion(cv::Size picture, cv::Size patch, cv::Point2f centre)
{
    // As getRectSubPix computes the patch's first sample, in float.
    const int left = cvFloor(centre.x - static_cast<float>(patch.width - 1) * 0.5f);
    const int top = cvFloor(centre.y - static_cast<float>(patch.height - 1) * 0.5f);
    const int x0 = std::clamp(left, 0, picture.width - 1), x1 = std::clamp(left + patch.width, 0, picture.width - 1);
    const int y0 = std::clamp(top, 0, picture.height - 1), y1 = std::clamp(top + patch.height, 0, picture.height - 1);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// cv::warpAffine's maps for the destination pixels of `region`, in absolute
// destination coordinates: per column and per row it rounds the matrix
// products separately, so a shifted matrix would round differently.
void warpmaps(const double m[6], cv::Rect region, cv::Mat& positions, cv::Mat& fractions)
{
    positions.create(region.size(), CV_16SC2);
    fractions.create(region.size(), CV_16UC1);
    std::vector<int> adelta(region.width), bdelta(region.width);
    for (int i = 0; i < region.width; ++i) {
        const int x = region.x + i;
        adelta[i] = cv::saturate_cast<int>(m[0] * x * sumscale);
        bdelta[i] = cv::saturate_cast<int>(m[3] * x * sumscale);
    }
    for (int j = 0; j < region.height; ++j) {
        const int y = region.y + j;
        const int x0 = cv::saturate_cast<int>((m[1] * y + m[2]) * sumscale) + rounding;
        const int y0 = cv::saturate_cast<int>((m[4] * y + m[5]) * sumscale) + rounding;
        short* xy = positions.ptr<short>(j);
        ushort* alpha = fractions.ptr<ushort>(j);
        for (int i = 0; i < region.width; ++i) {
            const int sx = (x0 + adelta[i]) >> (sumbits - tablebits);
            const int sy = (y0 + bdelta[i]) >> (sumbits - tablebits);
            xy[2 * i] = cv::saturate_cast<short>(sx >> tablebits);
            xy[2 * i + 1] = cv::saturate_cast<short>(sy >> tablebits);
            alpha[i] = static_cast<ushort>((sy & (tablesteps - 1)) * tablesteps + (sx & (tablesteps - 1)));
        }
    }
}

}  // namespace

cv::Mat rotatedpatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre)
{
    double m[6];
    invertlikewarpaffine(rotation, m);
    const cv::Rect region = sampledregion(picture.size(), patch, centre);
    cv::Mat positions, fractions;
    warpmaps(m, region, positions, fractions);
    cv::Mat rotated;
    cv::remap(picture, rotated, positions, fractions, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));

    // The region starts at column 0 or at a column left of the first sample
    // (likewise for rows), so the float subtraction is exact and getRectSubPix
    // samples at the same fractions as in the whole rotated picture.
    const cv::Point2f shifted(centre.x - static_cast<float>(region.x), centre.y - static_cast<float>(region.y));
    cv::Mat cutout;
    cv::getRectSubPix(rotated, patch, shifted, cutout, -1);
    return cutout;
}

}  // namespace platefindv1
