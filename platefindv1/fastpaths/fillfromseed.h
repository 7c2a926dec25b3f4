// The flood fill of refinecandidate: what cv::floodFill does with 4-connected
// neighbours, FLOODFILL_FIXED_RANGE and FLOODFILL_MASK_ONLY on an 8-bit BGR
// picture, worked on rows of bits instead of pixel by pixel.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace platefindv1 {

// Pixels of one word of a row (bit b of word `index` stands for pixel
// 64 * (index - 1) + b), just taken by a fill, whose neighbours in the rows
// below (`towards` 1), above (-1) or both (0) are still to be looked at.
struct fillword {
    fillword(int r, int i, std::uint64_t b, int t) : row(r), index(i), towards(t), bits(b) {}
    int row, index, towards;
    std::uint64_t bits;
};

// A word of bits: its picture row and its index in the row.
struct wordplace {
    int row, index;
};

// What a caller's fills reuse, so that a fill allocates nothing once these
// have grown to its picture's size.
struct fillbuffers {
    // Per picture row: a zero word, the row's bits (1 = unmarked and within
    // range of the seed), a zero word; each word worked out when a fill
    // first looks at it.
    std::vector<std::uint64_t> open;
    std::vector<std::uint64_t> taken;    // as `open`: the pixels the fill took
    std::vector<std::uint64_t> known;    // per row, one bit per word of `open`: worked out
    std::vector<std::uint64_t> rowfill;  // per row: the fill whose `known` bits it holds
    std::vector<fillword> pending;
    std::vector<wordplace> seen;         // each word the fill worked out
    std::uint64_t fill = 0;
};

// What fillfromseed writes into the mask for a pixel it takes.
constexpr uchar fillmark = 255;

// Marks with fillmark in `mask` (the picture's size plus a one-pixel frame,
// which is set to 1) the pixels 4-connected to `seed` through unmarked pixels
// whose three channels each lie within `tolerance` below to `tolerance` above
// the seed's, and the seed itself. Returns how many it marked and sets `reached`
// to their bounding rectangle, in picture coordinates; a seed already marked
// marks nothing, returns 0 and an empty rectangle. The same marks, count and
// rectangle as cv::floodFill(picture, mask, seed, any value, &reached,
// tolerance, tolerance, 4 | (255 << 8) | FLOODFILL_FIXED_RANGE |
// FLOODFILL_MASK_ONLY). A seed outside the picture is an error.
int fillfromseed(const cv::Mat& picture, cv::Mat& mask, cv::Point seed, int tolerance, fillbuffers& buffers,
                 cv::Rect& reached);

}  // namespace platefindv1
