#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platefindv2 {
namespace {

#if defined(__SSE2__)

// The bilinear scaling of cv::resize for 8-bit pictures, to the bit, with the
// step along x done for a pixel's three channels at once: on photos of 0.1 to
// 2 megapixels about a third faster than the library's (single-threaded).
//
// Its arithmetic: weights in fixed point with 11 fraction bits, rounded from
// single precision; each needed source row is first scaled along x into
// integers (a pixel times its weight plus its neighbour times its weight),
// kept with 4 bits less; two such rows are then weighted, each product cut
// to its upper 16 bits, and the sum rounded away by 2 more bits.
constexpr float weightscale = 2048.0f;  // 1 in 11 fraction bits
constexpr int keptshift = 4;

// One scaled column or row: the two source columns or rows it lies between
// and their weights. Columns are byte offsets in a row.
struct sample {
    int first, second;
    std::int16_t near, far;
};

std::int16_t weight(float share)
{
    return cv::saturate_cast<std::int16_t>(share * weightscale);
}

// Where a scaled coordinate lies in the source, in single precision, as the
// library computes it: the centres of the pixels line up.
std::pair<int, float> sourceposition(int scaled, double scale)
{
    const auto exact = static_cast<float>((scaled + 0.5) * scale - 0.5);
    const int start = cvFloor(exact);
    return {start, exact - static_cast<float>(start)};
}

// A column before the first, or from the last on, takes the edge pixel whole.
std::vector<sample> columnsamples(int sourcewidth, int width)
{
    const double scale = 1.0 / (static_cast<double>(width) / sourcewidth);
    std::vector<sample> samples(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        auto [start, share] = sourceposition(x, scale);
        if (start < 0)
            start = 0, share = 0.0f;
        sample& s = samples[static_cast<std::size_t>(x)];
        if (start >= sourcewidth - 1)
            s = {3 * (sourcewidth - 1), 3 * (sourcewidth - 1), weight(1.0f), 0};
        else
            s = {3 * start, 3 * start + 3, weight(1.0f - share), weight(share)};
    }
    return samples;
}

// Rows beyond the edges are the edge rows, the weights as they came.
sample rowsample(int y, int sourceheight, double scale)
{
    const auto [start, share] = sourceposition(y, scale);
    const auto inside = [&](int row) { return std::clamp(row, 0, sourceheight - 1); };
    return {inside(start), inside(start + 1), weight(1.0f - share), weight(share)};
}

// One source row scaled along x, in the kept precision; `out` has one value
// to spare. Pixels whose second neighbour lies in the last four bytes of the
// row are done one channel at a time: a four-byte load would run past it.
void scalerow(const uchar* source, int rowbytes, const std::vector<sample>& columns,
              const std::vector<std::int16_t>& weights, std::int16_t* out)
{
    // Plain pointers: the vector stores may write anything for all the
    // compiler knows, the vectors' own fields too.
    const sample* column = columns.data();
    const std::int16_t* columnweights = weights.data();
    const int width = static_cast<int>(columns.size());
    int whole = width;
    while (whole > 0 && column[whole - 1].second + 4 > rowbytes)
        --whole;
    const auto pixel = [&](int offset) {
        std::int32_t bytes;
        std::memcpy(&bytes, source + offset, sizeof bytes);
        return _mm_cvtsi32_si128(bytes);
    };
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    // Two pixels at a time: each one's channels beside its neighbour's,
    // multiplied by (near, far) and added pairwise.
    for (; x + 2 <= whole; x += 2) {
        const sample& a = column[x];
        const sample& b = column[x + 1];
        const __m128i firsts = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(a.first), pixel(b.first)), zero);
        const __m128i seconds = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(a.second), pixel(b.second)), zero);
        const auto* w = reinterpret_cast<const __m128i*>(columnweights + 8 * x);
        const __m128i sa = _mm_madd_epi16(_mm_unpacklo_epi16(firsts, seconds), _mm_loadu_si128(w));
        const __m128i sb = _mm_madd_epi16(_mm_unpackhi_epi16(firsts, seconds), _mm_loadu_si128(w + 1));
        const __m128i both = _mm_packs_epi32(_mm_srai_epi32(sa, keptshift), _mm_srai_epi32(sb, keptshift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x + 3), _mm_srli_si128(both, 8));
    }
    for (; x < width; ++x) {
        const sample& s = column[x];
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<std::int16_t>(
                (source[s.first + c] * s.near + source[s.second + c] * s.far) >> keptshift);
    }
}

// Two rows scaled along x, weighted into one row of the picture.
void blendrows(const std::int16_t* first, const std::int16_t* second, const sample& row, int values, uchar* out)
{
    const __m128i near = _mm_set1_epi16(row.near), far = _mm_set1_epi16(row.far), two = _mm_set1_epi16(2);
    const auto blend = [&](int i) {
        const __m128i a = _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i)), near);
        const __m128i b = _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i)), far);
        return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a, b), two), 2);
    };
    int i = 0;
    for (; i + 16 <= values; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(blend(i), blend(i + 8)));
    for (; i < values; ++i)
        out[i] = static_cast<uchar>((((row.near * first[i]) >> 16) + ((row.far * second[i]) >> 16) + 2) >> 2);
}

cv::Mat bilinear(const cv::Mat& source, cv::Size size)
{
    const std::vector<sample> columns = columnsamples(source.cols, size.width);
    // Per column, the weights for its channels and its neighbour's side by
    // side, two zeros for the unused fourth pair.
    std::vector<std::int16_t> weights(8 * columns.size(), 0);
    for (std::size_t x = 0; x < columns.size(); ++x)
        for (std::size_t c = 0; c < 3; ++c) {
            weights[8 * x + 2 * c] = columns[x].near;
            weights[8 * x + 2 * c + 1] = columns[x].far;
        }

    // The two source rows last scaled along x, and which rows they were.
    const int values = 3 * size.width;
    std::vector<std::int16_t> rows(2 * static_cast<std::size_t>(values + 1));
    std::int16_t* scaled[2] = {rows.data(), rows.data() + values + 1};
    int scaledrow[2] = {-1, -1};
    const int rowbytes = 3 * source.cols;
    const double scale = 1.0 / (static_cast<double>(size.height) / source.rows);
    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        const sample row = rowsample(y, source.rows, scale);
        if (scaledrow[0] != row.first) {
            if (scaledrow[1] == row.first) {
                std::swap(scaled[0], scaled[1]);
                std::swap(scaledrow[0], scaledrow[1]);
            } else {
                scalerow(source.ptr<uchar>(row.first), rowbytes, columns, weights, scaled[0]);
                scaledrow[0] = row.first;
            }
        }
        if (scaledrow[1] != row.second) {
            scalerow(source.ptr<uchar>(row.second), rowbytes, columns, weights, scaled[1]);
            scaledrow[1] = row.second;
        }
        blendrows(scaled[0], scaled[1], row, values, picture.ptr<uchar>(y));
    }
    return picture;
}

#endif

}  // namespace

cv::Mat scalepicture(const cv::Mat& source)
{
#if defined(__SSE2__)
    // The library halves a picture exactly by averaging 2 x 2 pixels, faster
    // and with the same result.
    if (source.type() == CV_8UC3 && !source.empty() && source.size() != scaledsize * 2)
        return bilinear(source, scaledsize);
#endif
    cv::Mat scaled;
    cv::resize(source, scaled, scaledsize, 0.0, 0.0, cv::INTER_LINEAR);
    return scaled;
}

float scalefactor(int sourcepixels, int scaledpixels)
{
    return static_cast<float>(static_cast<double>(sourcepixels) / static_cast<double>(scaledpixels));
}

}  // namespace platefindv2
