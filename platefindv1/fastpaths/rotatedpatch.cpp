#include "platefindv1/fastpaths/rotatedpatch.h"

#include "platefindv1/fastpaths/rowloop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// cv::remap's bicubic interpolation of 8-bit pictures: 4 x 4 taps, from one
// pixel before the position to two after it in each direction, weighted in
// fixed point with 15 fraction bits, by the kernel with A = -0.75 (the one
// cv::resize uses too).
constexpr int taps = 4;
constexpr int weightbits = 15;
constexpr int weightone = 1 << weightbits;
constexpr float kernelA = -0.75f;
constexpr int channels = 3;  // the picture's bytes per pixel

// cv::getRectSubPix's bilinear weights for 8-bit pictures: 16 fraction bits.
constexpr int subpixelbits = 16;

// The four kernel weights at `x` (0 <= x < 1) of the way from the second tap
// to the third, in float, as cv::remap's table is computed.
void cubickernel(float x, float weights[taps])
{
    weights[0] = ((kernelA * (x + 1) - 5 * kernelA) * (x + 1) + 8 * kernelA) * (x + 1) - 4 * kernelA;
    weights[1] = ((kernelA + 2) * x - (kernelA + 3)) * x * x + 1;
    weights[2] = ((kernelA + 2) * (1 - x) - (kernelA + 3)) * (1 - x) * (1 - x) + 1;
    weights[3] = 1.f - weights[0] - weights[1] - weights[2];
}

// The products of a row's and a column's kernel weights, rounded to 15
// fraction bits. Rounding leaves their sum a little off 1 << 15 at some
// positions; there, as in cv::remap, the largest weight among the taps of
// rows and columns 2 and 3 takes up a shortfall and the smallest an excess
// (the first of equals, row by row).
bicubicweights buildweights()
{
    float kernel[tablesteps][taps];
    for (int step = 0; step < tablesteps; ++step)
        cubickernel(static_cast<float>(step) * (1.f / tablesteps), kernel[step]);
    bicubicweights table{};
    for (int fy = 0; fy < tablesteps; ++fy)
        for (int fx = 0; fx < tablesteps; ++fx) {
            std::array<short, taps * taps>& w = table[static_cast<std::size_t>(fy * tablesteps + fx)];
            int sum = 0;
            for (int k1 = 0; k1 < taps; ++k1)
                for (int k2 = 0; k2 < taps; ++k2) {
                    short& weight = w[static_cast<std::size_t>(k1 * taps + k2)];
                    weight = cv::saturate_cast<short>(kernel[fy][k1] * kernel[fx][k2] * weightone);
                    sum += weight;
                }
            if (sum == weightone)
                continue;
            std::size_t smallest = 2 * taps + 2, largest = smallest;
            for (std::size_t k1 = 2; k1 < taps; ++k1)
                for (std::size_t k2 = 2; k2 < taps; ++k2) {
                    const std::size_t k = k1 * taps + k2;
                    if (w[k] < w[smallest])
                        smallest = k;
                    else if (w[k] > w[largest])
                        largest = k;
                }
            short& corrected = sum < weightone ? w[largest] : w[smallest];
            corrected = static_cast<short>(corrected - (sum - weightone));
        }
    return table;
}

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

// One pixel of the turned picture from the 4 x 4 picture pixels whose top
// left is (x, y), wherever they lie: taps outside the picture count as black,
// as cv::remap's constant border of 0 makes them (a pixel with no tap inside
// comes out black, as there).
void interpolate(const cv::Mat& picture, int x, int y, const short* w, uchar* out)
{
    int sums[channels] = {};
    for (int k1 = 0; k1 < taps; ++k1) {
        if (y + k1 < 0 || y + k1 >= picture.rows)
            continue;
        const uchar* row = picture.ptr<uchar>(y + k1);
        for (int k2 = 0; k2 < taps; ++k2) {
            if (x + k2 < 0 || x + k2 >= picture.cols)
                continue;
            for (int c = 0; c < channels; ++c)
                sums[c] += row[(x + k2) * channels + c] * w[k1 * taps + k2];
        }
    }
    for (int c = 0; c < channels; ++c)
        out[c] = cv::saturate_cast<uchar>((sums[c] + (1 << (weightbits - 1))) >> weightbits);
}

// The same for a whole-pixel position, whose weights are 32767 on its own
// pixel and 1 on the one below and to the right (where the sum's shortfall
// went): whatever the two pixels, the rounded sum is the first one, and black
// where it lies outside the picture. A level plate turned by a right angle is
// mostly such.
void copypixel(const cv::Mat& picture, int x, int y, uchar* out)
{
    if (x >= 0 && y >= 0 && x < picture.cols && y < picture.rows)
        std::memcpy(out, picture.ptr<uchar>(y) + x * channels, channels);
    else
        std::memset(out, 0, channels);
}

#if defined(__SSE2__)
// The same for a pixel whose taps lie inside the picture and whose rows have
// 16 bytes from the first tap on (12 for the taps, 4 read and left unused),
// all taps at once: two rows' bytes interleaved and widened to 16 bits,
// multiplied by the two rows' weights and added in pairs, so that each 32-bit
// lane holds one byte position's sum over both rows.
inline void interpolateinside(const uchar* first, std::size_t step, const short* w, uchar* out)
{
    const __m128i zero = _mm_setzero_si128();
    // byte positions 0 to 3, 4 to 7 and 8 to 11: taps 0 0 0 1, 1 1 2 2, 2 3 3 3
    __m128i sums0 = zero, sums1 = zero, sums2 = zero;
    for (int pair = 0; pair < 2; ++pair) {
        const uchar* upper = first + static_cast<std::size_t>(2 * pair) * step;
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
        const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + step));
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * pair * taps));
        // for taps 0 to 3: (top row's weight, bottom row's)
        const __m128i tapweights = _mm_unpacklo_epi16(weights, _mm_srli_si128(weights, 8));
        const __m128i low = _mm_unpacklo_epi8(top, bottom), high = _mm_unpackhi_epi8(top, bottom);
        sums0 = _mm_add_epi32(sums0, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero),
                                                    _mm_shuffle_epi32(tapweights, _MM_SHUFFLE(1, 0, 0, 0))));
        sums1 = _mm_add_epi32(sums1, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero),
                                                    _mm_shuffle_epi32(tapweights, _MM_SHUFFLE(2, 2, 1, 1))));
        sums2 = _mm_add_epi32(sums2, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero),
                                                    _mm_shuffle_epi32(tapweights, _MM_SHUFFLE(3, 3, 3, 2))));
    }
    // Channel c is the sum of byte positions c, c + 3, c + 6 and c + 9.
    __m128i total = _mm_add_epi32(
        _mm_add_epi32(sums0, _mm_or_si128(_mm_srli_si128(sums0, 12), _mm_slli_si128(sums1, 4))),
        _mm_add_epi32(_mm_or_si128(_mm_srli_si128(sums1, 8), _mm_slli_si128(sums2, 8)), _mm_srli_si128(sums2, 4)));
    total = _mm_srai_epi32(_mm_add_epi32(total, _mm_set1_epi32(1 << (weightbits - 1))), weightbits);
    // Saturated to 16 bits and then to 8: the same as to 8 bits at once.
    total = _mm_packus_epi16(_mm_packs_epi32(total, total), zero);
    const int bytes = _mm_cvtsi128_si32(total);
    for (int c = 0; c < channels; ++c)
        out[c] = static_cast<uchar>(bytes >> (8 * c));
}
#endif

// The pixels of the turned picture in `region`, each as cv::warpAffine
// computes it. The source positions are in cv::warpAffine's fixed point, in
// absolute destination coordinates: per column and per row it rounds the
// matrix products separately, so a shifted matrix would round differently.
PLATEFINDV1_ROWLOOP cv::Mat turnregion(const cv::Mat& picture, const double m[6], cv::Rect region)
{
    const bicubicweights& weights = bicubictable();
    std::vector<int> adelta(static_cast<std::size_t>(region.width)), bdelta(adelta.size());
    for (int i = 0; i < region.width; ++i) {
        const int x = region.x + i;
        adelta[static_cast<std::size_t>(i)] = cv::saturate_cast<int>(m[0] * x * sumscale);
        bdelta[static_cast<std::size_t>(i)] = cv::saturate_cast<int>(m[3] * x * sumscale);
    }
#if defined(__SSE2__)
    // The first taps from which all taps, and 16 bytes of every row, lie inside.
    const unsigned insidecolumns = static_cast<unsigned>(std::max(picture.cols - 5, 0));
    const unsigned insiderows = static_cast<unsigned>(std::max(picture.rows - 3, 0));
    // Kept apart from the picture's header, which the stores below could alias.
    const uchar* const first = picture.data;
    const std::size_t step = picture.step;
#endif
    cv::Mat turned(region.size(), CV_8UC3);
    for (int j = 0; j < region.height; ++j) {
        const int y0 = region.y + j;
        const int xrow = cv::saturate_cast<int>((m[1] * y0 + m[2]) * sumscale) + rounding;
        const int yrow = cv::saturate_cast<int>((m[4] * y0 + m[5]) * sumscale) + rounding;
        uchar* out = turned.ptr<uchar>(j);
        for (std::size_t i = 0; i < adelta.size(); ++i, out += channels) {
            const int sx = (xrow + adelta[i]) >> (sumbits - tablebits);
            const int sy = (yrow + bdelta[i]) >> (sumbits - tablebits);
            const std::size_t entry =
                static_cast<std::size_t>((sy & (tablesteps - 1)) * tablesteps + (sx & (tablesteps - 1)));
            // The first tap, one pixel before the position's whole pixel.
            const int x = cv::saturate_cast<short>(sx >> tablebits) - 1;
            const int y = cv::saturate_cast<short>(sy >> tablebits) - 1;
            if (entry == 0) {
                copypixel(picture, x + 1, y + 1, out);
                continue;
            }
            const short* w = weights[entry].data();
#if defined(__SSE2__)
            if (static_cast<unsigned>(x) < insidecolumns && static_cast<unsigned>(y) < insiderows) {
                interpolateinside(first + static_cast<std::size_t>(y) * step + x * channels, step, w, out);
                continue;
            }
#endif
            interpolate(picture, x, y, w, out);
        }
    }
    return turned;
}

// getRectSubPix(turned, patch, centre) for an 8-bit 3-channel picture. Where
// the patch and the pixels right of and below it lie inside, in plain loops
// that the compiler vectorises, with cv::getRectSubPix's fixed-point weights;
// elsewhere, where border pixels are repeated, cv::getRectSubPix itself.
PLATEFINDV1_ROWLOOP cv::Mat cutpatch(const cv::Mat& turned, cv::Size patch, cv::Point2f centre)
{
    const cv::Point2f corner(centre.x - static_cast<float>(patch.width - 1) * 0.5f,
                             centre.y - static_cast<float>(patch.height - 1) * 0.5f);
    const int left = cvFloor(corner.x), top = cvFloor(corner.y);
    cv::Mat cutout;
    if (left < 0 || top < 0 || left + patch.width >= turned.cols || top + patch.height >= turned.rows) {
        cv::getRectSubPix(turned, patch, centre, cutout, -1);
        return cutout;
    }
    const float a = corner.x - static_cast<float>(left), b = corner.y - static_cast<float>(top);
    constexpr int one = 1 << subpixelbits;
    const int topleft = cvRound((1.f - a) * (1.f - b) * one), topright = cvRound(a * (1.f - b) * one);
    const int bottomleft = cvRound((1.f - a) * b * one), bottomright = cvRound(a * b * one);
    cutout.create(patch, CV_8UC3);
    const int values = patch.width * channels;
    for (int row = 0; row < patch.height; ++row) {
        const uchar* upper = turned.ptr<uchar>(top + row) + left * channels;
        const uchar* lower = turned.ptr<uchar>(top + row + 1) + left * channels;
        uchar* out = cutout.ptr<uchar>(row);
        for (int v = 0; v < values; ++v)
            out[v] = static_cast<uchar>((upper[v] * topleft + upper[v + channels] * topright + lower[v] * bottomleft +
                                         lower[v + channels] * bottomright + (1 << (subpixelbits - 1))) >>
                                        subpixelbits);
    }
    return cutout;
}

}  // namespace

const bicubicweights& bicubictable()
{
    static const bicubicweights table = buildweights();
    return table;
}

cv::Mat rotatedpatch(const cv::Mat& picture, const cv::Mat& rotation, cv::Size patch, cv::Point2f centre)
{
    CV_Assert(picture.type() == CV_8UC3);
    // Turned by exactly 0 degrees, as a level plate standing upright is, every
    // sample lies on its own pixel (see copypixel): the turned picture is the
    // picture itself.
    if (cv::norm(rotation, cv::Mat::eye(2, 3, CV_64F), cv::NORM_INF) == 0)
        return cutpatch(picture, patch, centre);
    double m[6];
    invertlikewarpaffine(rotation, m);
    const cv::Rect region = sampledregion(picture.size(), patch, centre);
    const cv::Mat turned = turnregion(picture, m, region);
    // The region starts at column 0 or at a column left of the first sample
    // (likewise for rows), so the float subtraction is exact and the cut-out
    // samples at the same fractions as in the whole rotated picture.
    const cv::Point2f shifted(centre.x - static_cast<float>(region.x), centre.y - static_cast<float>(region.y));
    return cutpatch(turned, patch, shifted);
}

}  // namespace platefindv1
