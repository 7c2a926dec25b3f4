#include "platefindv1/fastpaths/fillfromseed.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace platefindv1 {
namespace {

constexpr uchar framemark = 1;  // what cv::floodFill writes into the mask's frame
constexpr int wordbits = 64;
constexpr int vectorpixels = 16;  // pixels tested at once, 48 bytes of BGR
constexpr int channels = 3;
// How far ahead of a fill going up or down the picture's rows are fetched
// into the cache: the fill reaches the next row too soon for the fetch to
// have come, one row later it has. Two did better than one, three and four
// on the sample photos.
constexpr int prefetchrows = 2;

// Bit x + wordbits of a row's words stands for pixel x: a zero word before
// the row's first pixel and one after its last stop a run along the row
// without a test for the row's ends.
constexpr int bitof(int x) { return x + wordbits; }
constexpr int pixelof(int bit) { return bit - wordbits; }

// Each channel's bounds, also in the channel order of the three 16-byte
// vectors that hold 16 BGR pixels.
struct colourrange {
    uchar lowest[channels], highest[channels];
    cv::v_uint8x16 low[channels], high[channels];
};

colourrange rangeof(const uchar* seed, int tolerance)
{
    colourrange range;
    for (int c = 0; c < channels; ++c) {
        range.lowest[c] = cv::saturate_cast<uchar>(seed[c] - tolerance);
        range.highest[c] = cv::saturate_cast<uchar>(seed[c] + tolerance);
    }
    for (int part = 0; part < channels; ++part) {
        uchar low[vectorpixels], high[vectorpixels];
        for (int i = 0; i < vectorpixels; ++i) {
            const int c = (part * vectorpixels + i) % channels;
            low[i] = range.lowest[c];
            high[i] = range.highest[c];
        }
        range.low[part] = cv::v_load(low);
        range.high[part] = cv::v_load(high);
    }
    return range;
}

bool inrange(const uchar* pixel, const colourrange& range)
{
    for (int c = 0; c < channels; ++c)
        if (pixel[c] < range.lowest[c] || pixel[c] > range.highest[c])
            return false;
    return true;
}

// Bits 0, 3, 6, ..., 63 moved to bits 0 to 21 (the way 3-D Morton codes are
// taken apart).
std::uint64_t everythirdbit(std::uint64_t x)
{
    x &= 0x1249249249249249;
    x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3;
    x = (x ^ (x >> 4)) & 0x100f00f00f00f00f;
    x = (x ^ (x >> 8)) & 0x001f0000ff0000ff;
    x = (x ^ (x >> 16)) & 0x001f00000000ffff;
    x = (x ^ (x >> 32)) & 0x00000000001fffff;
    return x;
}

// One bit for each of 16 pixels: unmarked, and every channel within range.
// Each byte is compared with its own channel's bounds; a pixel's three bytes
// give bits 3p, 3p + 1 and 3p + 2 of one 48-bit mask.
std::uint64_t openpixels(const uchar* bgr, const uchar* marks, const colourrange& range)
{
    std::uint64_t bytes = 0;
    for (int part = 0; part < channels; ++part) {
        const cv::v_uint8x16 value = cv::v_load(bgr + part * vectorpixels);
        const cv::v_uint8x16 within = cv::v_max(cv::v_min(value, range.high[part]), range.low[part]) == value;
        bytes |= std::uint64_t{static_cast<unsigned>(cv::v_signmask(within))} << (part * vectorpixels);
    }
    const std::uint64_t pixels = everythirdbit(bytes & (bytes >> 1) & (bytes >> 2));
    const cv::v_uint8x16 unmarked = cv::v_load(marks) == cv::v_setzero_u8();
    return pixels & static_cast<unsigned>(cv::v_signmask(unmarked));
}

// One picture row's bits, each word of 64 pixels worked out when the fill
// first looks at it: a fill that stays on a plate looks at few of the words
// of a wide window's rows. The pixels a fill takes are cleared from `open`
// and set in `taken`; the mask is marked from `taken` once the fill is done,
// so that a word is written once however often the fill comes back to it.
struct openrow {
    int row;
    std::uint64_t* open;
    std::uint64_t* taken;
    std::uint64_t* known;  // one bit per word
    const uchar* bgr;
    const uchar* marks;
    int width;
    const colourrange* range;
    std::vector<wordplace>* seen;
};

// The zero words at both ends stand for no pixels; so do the bits past the
// row's last pixel.
std::uint64_t findopen(const openrow& bits, int index)
{
    const int start = pixelof(index * wordbits);
    if (start < 0 || start >= bits.width)
        return 0;
    const int end = std::min(start + wordbits, bits.width);
    std::uint64_t open = 0;
    int x = start;
    for (; x + vectorpixels <= end; x += vectorpixels)
        open |= openpixels(bits.bgr + channels * x, bits.marks + x, *bits.range) << (x - start);
    for (; x < end; ++x)
        if (bits.marks[x] == 0 && inrange(bits.bgr + channels * x, *bits.range))
            open |= std::uint64_t{1} << (x - start);
    return open;
}

std::uint64_t& openword(openrow& bits, int index)
{
    std::uint64_t& known = bits.known[index / wordbits];
    const std::uint64_t bit = std::uint64_t{1} << (index % wordbits);
    if ((known & bit) == 0) {
        bits.open[index] = findopen(bits, index);
        bits.taken[index] = 0;
        known |= bit;
        bits.seen->push_back({bits.row, index});
    }
    return bits.open[index];
}

// The bits of `open` joined to `seeds` (some of them) along the word: the
// runs of open bits that hold a seed. Each seed spreads down by doubling
// steps through open bits; adding the result to `open` then carries from
// each run's lowest bit through the rest of the run, clearing it.
std::uint64_t runsthrough(std::uint64_t seeds, std::uint64_t open)
{
    std::uint64_t down = seeds, through = open;
    for (int step = 1; step < wordbits; step *= 2) {
        down |= through & (down >> step);
        through &= through >> step;
    }
    return down | (open & ~(open + down));
}

// Without the popcnt instruction, which the distribution's x86-64 baseline
// lacks (the builtin would call a library function).
int countbits(std::uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555;
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<int>((x * 0x0101010101010101) >> 56);
}

// Eight mask bytes, 255 where a bit of the index is set, 0 elsewhere, in
// memory order.
using bytemarks = std::array<std::array<uchar, 8>, 256>;
const bytemarks& bytemarktable()
{
    static const bytemarks table = [] {
        bytemarks marks{};
        for (std::size_t bits = 0; bits < marks.size(); ++bits)
            for (std::size_t bit = 0; bit < 8; ++bit)
                marks[bits][bit] = (bits >> bit) & 1 ? fillmark : 0;
        return marks;
    }();
    return table;
}

// Sets to 255 the mask bytes of a word's pixels whose bits are set; they are
// 0 before, so OR-ing leaves the others as they are. `pixels` of the word lie
// in the picture: fewer in a row's last word, past which no byte is touched.
void markword(uchar* marks, std::uint64_t bits, int pixels)
{
    if (bits == ~std::uint64_t{0}) {
        std::memset(marks, fillmark, wordbits);
        return;
    }
    if (pixels < wordbits) {
        for (; bits != 0; bits &= bits - 1)
            marks[__builtin_ctzll(bits)] = fillmark;
        return;
    }
    // Without a test per byte: in a textured picture it would go either way.
    const bytemarks& table = bytemarktable();
    for (int byte = 0; byte < wordbits / 8; ++byte, bits >>= 8) {
        std::uint64_t mark, old;
        std::memcpy(&mark, table[bits & 255].data(), sizeof mark);
        std::memcpy(&old, marks + 8 * byte, sizeof old);
        old |= mark;
        std::memcpy(marks + 8 * byte, &old, sizeof old);
    }
}

void markframe(cv::Mat& mask)
{
    std::memset(mask.ptr(0), framemark, static_cast<std::size_t>(mask.cols));
    std::memset(mask.ptr(mask.rows - 1), framemark, static_cast<std::size_t>(mask.cols));
    for (int row = 1; row < mask.rows - 1; ++row) {
        uchar* marks = mask.ptr(row);
        marks[0] = marks[mask.cols - 1] = framemark;
    }
}

}  // namespace

int fillfromseed(const cv::Mat& picture, cv::Mat& mask, cv::Point seed, int tolerance, fillbuffers& buffers,
                 cv::Rect& reached)
{
    CV_Assert(picture.type() == CV_8UC3 && mask.type() == CV_8UC1 && mask.rows == picture.rows + 2 &&
              mask.cols == picture.cols + 2 && tolerance >= 0);
    if (!cv::Rect(0, 0, picture.cols, picture.rows).contains(seed))
        CV_Error(cv::Error::StsOutOfRange, "the fill's seed lies outside the picture");
    markframe(mask);
    reached = cv::Rect();
    if (mask.at<uchar>(seed.y + 1, seed.x + 1) != 0)
        return 0;

    const int width = picture.cols;
    const std::size_t rows = static_cast<std::size_t>(picture.rows);
    const std::size_t wordcount = static_cast<std::size_t>(bitof(width - 1) / wordbits + 2);
    const std::size_t knowncount = (wordcount + wordbits - 1) / wordbits;
    for (std::vector<std::uint64_t>* words : {&buffers.open, &buffers.taken})
        if (words->size() < rows * wordcount)
            words->resize(rows * wordcount);
    if (buffers.known.size() < rows * knowncount)
        buffers.known.resize(rows * knowncount);
    if (buffers.rowfill.size() < rows)
        buffers.rowfill.resize(rows);
    const std::uint64_t fill = ++buffers.fill;
    std::vector<wordplace>& seen = buffers.seen;
    seen.clear();
    const colourrange range = rangeof(picture.ptr(seed.y) + channels * seed.x, tolerance);
    const auto rowbits = [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row);
        std::uint64_t* known = buffers.known.data() + at * knowncount;
        if (buffers.rowfill[at] != fill) {
            std::fill(known, known + knowncount, std::uint64_t{0});
            buffers.rowfill[at] = fill;
        }
        return openrow{row, buffers.open.data() + at * wordcount, buffers.taken.data() + at * wordcount, known,
                       picture.ptr(row), mask.ptr(row + 1) + 1, width, &range, &seen};
    };

    std::vector<fillword>& pending = buffers.pending;
    pending.clear();
    // Takes the open pixels of one word joined to `seeds` along the row.
    const auto takeword = [](openrow& bits, int index, std::uint64_t seeds) {
        std::uint64_t& open = openword(bits, index);
        if ((seeds & open) == 0)
            return std::uint64_t{0};
        const std::uint64_t taken = runsthrough(seeds & open, open);
        open &= ~taken;
        bits.taken[index] |= taken;
        return taken;
    };
    // Takes the words on each side into which a run taken in word `index`
    // goes on, up to the zero words at the row's ends, and queues them to be
    // followed up and down.
    constexpr std::uint64_t lowest = 1, highest = lowest << (wordbits - 1);
    const auto spill = [&](openrow& bits, int row, int index, std::uint64_t taken) {
        for (int next = index, edge = (taken & highest) != 0; edge;) {
            const std::uint64_t more = takeword(bits, ++next, lowest);
            if (more != 0)
                pending.emplace_back(row, next, more, 0);
            edge = (more & highest) != 0;
        }
        for (int next = index, edge = (taken & lowest) != 0; edge;) {
            const std::uint64_t more = takeword(bits, --next, highest);
            if (more != 0)
                pending.emplace_back(row, next, more, 0);
            edge = (more & lowest) != 0;
        }
    };
    // Follows pixels just taken in word `index` of `row` row by row towards
    // `step` while they reach open pixels. Where new pixels touch open ones
    // in the row they were reached from, they are queued to be followed back.
    const auto follow = [&](int row, int index, std::uint64_t bits, int step) {
        openrow from = rowbits(row);
        std::uint64_t* behind = &openword(from, index);
        for (int next = row + step; next >= 0 && next < picture.rows; next += step) {
            openrow ahead = rowbits(next);
            const std::uint64_t taken = takeword(ahead, index, bits);
            if (taken == 0)
                return;
            spill(ahead, next, index, taken);
            if ((taken & *behind) != 0)
                pending.emplace_back(next, index, taken, -step);
            const int further = next + prefetchrows * step;
            if (further >= 0 && further < picture.rows) {
                // The fill's path through the rows defeats the processor's
                // own prefetching, and most of a fill's time would be spent
                // waiting for the picture.
                const uchar* bgr = picture.ptr(further) + channels * pixelof(index * wordbits);
                __builtin_prefetch(bgr);
                __builtin_prefetch(bgr + 64);
                __builtin_prefetch(bgr + 128);
            }
            behind = &ahead.open[index];
            bits = taken;
        }
    };

    openrow seedrow = rowbits(seed.y);
    const int seedword = bitof(seed.x) / wordbits;
    const std::uint64_t seedtaken = takeword(seedrow, seedword, std::uint64_t{1} << (bitof(seed.x) % wordbits));
    pending.emplace_back(seed.y, seedword, seedtaken, 0);
    spill(seedrow, seed.y, seedword, seedtaken);
    while (!pending.empty()) {
        const fillword taken = pending.back();
        pending.pop_back();
        if (taken.towards >= 0)
            follow(taken.row, taken.index, taken.bits, 1);
        if (taken.towards <= 0)
            follow(taken.row, taken.index, taken.bits, -1);
    }

    int area = 0;
    int left = seed.x, right = seed.x, top = seed.y, bottom = seed.y;
    for (const wordplace& place : seen) {
        const std::uint64_t taken =
            buffers.taken[static_cast<std::size_t>(place.row) * wordcount + static_cast<std::size_t>(place.index)];
        if (taken == 0)
            continue;
        const int start = pixelof(place.index * wordbits);
        markword(mask.ptr(place.row + 1) + 1 + start, taken, std::min(wordbits, width - start));
        area += countbits(taken);
        left = std::min(left, start + __builtin_ctzll(taken));
        right = std::max(right, start + wordbits - 1 - __builtin_clzll(taken));
        top = std::min(top, place.row);
        bottom = std::max(bottom, place.row);
    }
    reached = cv::Rect(left, top, right - left + 1, bottom - top + 1);
    return area;
}

}  // namespace platefindv1
