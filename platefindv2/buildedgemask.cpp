#include "platefindv2/stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platefindv2 {
namespace {

// The closing element's half sizes are these fractions of the mask's columns
// and rows, rounded up: 7 and 2 pixels at 320 x 240, so the closing bridges
// the gaps between the strokes of neighbouring characters along a row.
constexpr double columnsperhalfwidth = 50.0;
constexpr double rowsperhalfheight = 150.0;
// grey levels: the closed gradient above this counts as edge. Fixed, not Otsu.
constexpr int edgelevel = 175;

int halfsize(int pixels, double divisor)
{
    const float quotient = static_cast<float>(pixels / divisor);
    return static_cast<int>(std::ceil(quotient));
}

// A two-level mask with one bit per pixel, bit x % 64 of word x / 64 of its
// row being column x. The bits past the last column are 0.
using word = std::uint64_t;
constexpr int wordbits = 64;

struct bitmask {
    bitmask(int r, int c)
        : rows(r), columns(c), words((c + wordbits - 1) / wordbits), bits(static_cast<std::size_t>(r) * words)
    {
    }
    word* row(int y) { return bits.data() + static_cast<std::size_t>(y) * words; }
    const word* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * words; }
    int rows, columns, words;
    std::vector<word> bits;
};

// Eight pixels of 0 or 255 as the eight bits of a byte, the first pixel in the
// lowest bit. Byte i of the word is pixel i (the compiler makes one load of
// the eight where the processor's byte order is the same); the multiplier
// moves its lowest bit to bit 56 + i, without carries (the products' bits are
// all distinct).
unsigned packeight(const uchar* p)
{
    word eight = word{p[0]} | word{p[1]} << 8 | word{p[2]} << 16 | word{p[3]} << 24 | word{p[4]} << 32 |
                 word{p[5]} << 40 | word{p[6]} << 48 | word{p[7]} << 56;
    eight &= 0x0101010101010101u;
    return static_cast<unsigned>((eight * 0x0102040810204080u) >> 56);
}

void packrow(const uchar* pixels, int columns, word* bits)
{
    int x = 0;
    for (; x + wordbits <= columns; x += wordbits) {
        word whole = 0;
        for (int i = 0; i < wordbits; i += 8)
            whole |= word{packeight(pixels + x + i)} << i;
        bits[x / wordbits] = whole;
    }
    for (; x < columns; ++x)
        bits[x / wordbits] |= word{pixels[x] != 0} << (x % wordbits);
}

// The grey picture's horizontal 3 x 3 Sobel derivative stronger than
// edgelevel, in integers: the same as Sobel into 16 bits (borders mirrored
// without repeating the edge pixel), its absolute value saturated to 8 bits
// and thresholded. The derivative is the difference of the vertically
// smoothed rows two columns apart; with that border the first and last
// columns' is 0.
bitmask strongverticaledges(const cv::Mat& grey)
{
    const int rows = grey.rows, columns = grey.cols;
    bitmask edges(rows, columns);
    std::vector<std::int16_t> smoothed(static_cast<std::size_t>(columns));
    std::vector<uchar> strong(static_cast<std::size_t>(columns), 0);
    for (int y = 0; y < rows; ++y) {
        const uchar* above = grey.ptr<uchar>(cv::borderInterpolate(y - 1, rows, cv::BORDER_REFLECT_101));
        const uchar* here = grey.ptr<uchar>(y);
        const uchar* below = grey.ptr<uchar>(cv::borderInterpolate(y + 1, rows, cv::BORDER_REFLECT_101));
        std::int16_t* s = smoothed.data();
        for (int x = 0; x < columns; ++x)
            s[x] = static_cast<std::int16_t>(above[x] + 2 * here[x] + below[x]);
        uchar* out = strong.data();
        // In 16 bits (at most 4 x 255 either way), which the compiler
        // turns into vector instructions.
        for (int x = 1; x < columns - 1; ++x) {
            const auto derivative = static_cast<std::int16_t>(s[x + 1] - s[x - 1]);
            const auto strength = static_cast<std::int16_t>(derivative < 0 ? -derivative : derivative);
            out[x] = strength > edgelevel ? 255 : 0;
        }
        packrow(out, columns, edges.row(y));
    }
    return edges;
}

// to[x] = from[x] | from[x + shift] for the first `words` words of a row;
// `from` holds shift / 64 + 1 words of 0 beyond them.
void orshifteddown(const word* from, word* to, int words, int shift)
{
    const int skip = shift / wordbits, bit = shift % wordbits;
    for (int i = 0; i < words; ++i) {
        // The second shift in two steps: by 64 - bit, and none at all for
        // bit 0, where one shift would be undefined.
        const word next = (from[i + skip + 1] << 1) << (wordbits - 1 - bit);
        to[i] = from[i] | (from[i + skip] >> bit) | next;
    }
}

// Every pixel becomes the largest value of its window of 2 kx + 1 columns by
// 2 ky + 1 rows, the pixels outside the mask not counted.
void dilate(bitmask& mask, int kx, int ky)
{
    // Along the rows, in a row widened by kx pixels on either side: the row
    // starts kx bits in, and doubling runs (after a step of `width`, bit i
    // holds the pixels i to i + 2 * width - 1) reach the window.
    const int window = 2 * kx + 1;
    const int widewords = (mask.columns + 2 * kx + wordbits - 1) / wordbits;
    const int skip = kx / wordbits, bit = kx % wordbits;
    // Each buffer with the words of 0 that the longest shift reads beyond it.
    const int buffer = widewords + window / wordbits + 1;
    std::vector<word> buffers(2 * static_cast<std::size_t>(buffer), 0);
    for (int y = 0; y < mask.rows; ++y) {
        word* row = mask.row(y);
        word* wide = buffers.data();
        word* step = wide + buffer;
        std::fill(wide, wide + widewords, 0);
        for (int i = 0; i < mask.words; ++i) {
            wide[i + skip] |= row[i] << bit;
            wide[i + skip + 1] |= (row[i] >> 1) >> (wordbits - 1 - bit);
        }
        int width = 1;
        for (; 2 * width <= window; width *= 2) {
            orshifteddown(wide, step, widewords, width);
            std::swap(wide, step);
        }
        orshifteddown(wide, step, widewords, window - width);
        std::copy_n(step, mask.words, row);
        if (mask.columns % wordbits != 0)
            row[mask.words - 1] &= (word{1} << (mask.columns % wordbits)) - 1;
    }

    // Along the columns.
    const bitmask across = mask;
    for (int y = 0; y < mask.rows; ++y) {
        word* out = mask.row(y);
        for (int from = std::max(0, y - ky); from <= std::min(mask.rows - 1, y + ky); ++from) {
            const word* in = across.row(from);
            for (int i = 0; i < mask.words; ++i)
                out[i] |= in[i];
        }
    }
}

// 1 for 0 and 0 for 1, the bits past the last column kept 0.
void invert(bitmask& mask)
{
    for (word& bits : mask.bits)
        bits = ~bits;
    if (mask.columns % wordbits != 0) {
        const word inside = (word{1} << (mask.columns % wordbits)) - 1;
        for (int y = 0; y < mask.rows; ++y)
            mask.row(y)[mask.words - 1] &= inside;
    }
}

// The eight bytes of 0 or 255 for each byte of bits, the lowest bit first.
constexpr std::array<word, 256> spreadbytes()
{
    std::array<word, 256> spread{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned i = 0; i < 8; ++i)
            if (bits & (1u << i))
                spread[bits] |= word{0xFF} << (8 * i);
    return spread;
}
constexpr std::array<word, 256> spread = spreadbytes();

// Byte i of the word to pixel i: one store where the processor's byte order
// is the same.
void storeeight(word eight, uchar* pixels)
{
    for (int i = 0; i < 8; ++i)
        pixels[i] = static_cast<uchar>(eight >> (8 * i));
}

cv::Mat unpack(const bitmask& mask)
{
    cv::Mat pixels(mask.rows, mask.columns, CV_8UC1);
    for (int y = 0; y < mask.rows; ++y) {
        const word* bits = mask.row(y);
        uchar* out = pixels.ptr<uchar>(y);
        int x = 0;
        for (; x + 8 <= mask.columns; x += 8) {
            const word eight = spread[(bits[x / wordbits] >> (x % wordbits)) & 0xFF];
            storeeight(eight, out + x);
        }
        for (; x < mask.columns; ++x)
            out[x] = (bits[x / wordbits] >> (x % wordbits)) & 1 ? 255 : 0;
    }
    return pixels;
}

}  // namespace

cv::Mat buildedgemask(const cv::Mat& scaled)
{
    cv::Mat grey;
    cv::cvtColor(scaled, grey, cv::COLOR_BGR2GRAY, 0);
    // Thresholding keeps the order of grey levels, so it gives the same mask
    // before the closing (a largest and then a smallest value over a window)
    // as after it; before it, the closing works on two levels, one bit each.
    bitmask edges = strongverticaledges(grey);

    const int kx = halfsize(edges.columns, columnsperhalfwidth);
    const int ky = halfsize(edges.rows, rowsperhalfheight);
    // The closing: a dilation, then an erosion, which is the dilation of the
    // inverted mask, inverted (the pixels outside count as neither).
    dilate(edges, kx, ky);
    invert(edges);
    dilate(edges, kx, ky);
    invert(edges);
    return unpack(edges);
}

}  // namespace platefindv2
