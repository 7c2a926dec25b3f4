#include "platefindv1/fastpaths/edgemask.h"

#include "platefindv1/fastpaths/rowloop.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace platefindv1 {
namespace {

// cv::cvtColor's BGR2GRAY for 8-bit pictures: 0.114 B + 0.587 G + 0.299 R in
// 15-bit fixed point (the weights rounded so that they sum to 2^15), rounded
// to nearest. The 14-bit weights 1868, 9617 and 4899 would give another
// grey in 43864 of the 2^24 colours.
constexpr std::uint32_t greyblue = 3735;
constexpr std::uint32_t greygreen = 19235;
constexpr std::uint32_t greyred = 9798;
constexpr int greyshift = 15;  // bits
constexpr std::uint32_t greyhalf = 1u << (greyshift - 1);
static_assert(greyblue + greygreen + greyred == 1u << greyshift, "white stays white");
// The weighted sum needs 23 bits; it is made of two sums of 16 bits, one of
// the weights' high bytes (with the rounding half) and one of their low
// bytes, so that the vector loop multiplies 16-bit lanes:
// (256 high + low) >> 15 == (high + (low >> 8)) >> 7.
constexpr std::uint16_t high(std::uint32_t weight) { return static_cast<std::uint16_t>(weight >> 8); }
constexpr std::uint16_t low(std::uint32_t weight) { return static_cast<std::uint16_t>(weight & 255); }
static_assert(greyhalf % 256 == 0 && 255 * (high(greyblue) + high(greygreen) + high(greyred)) + greyhalf / 256 < 65536 &&
                  255 * (low(greyblue) + low(greygreen) + low(greyred)) < 65536,
              "both halves of the grey sum fit 16 bits");

constexpr int boxsize = 5;  // pixels, side of the smoothing box
constexpr int boxradius = boxsize / 2;
constexpr int boxarea = boxsize * boxsize;
// cv::blur sums a box of 8-bit values in 16 bits and divides the sum by the
// box's area with a fixed-point multiply, (sum + divdelta) * divscale >> 23;
// the constants are derived here the way the library derives them, which
// rounds some sums differently from an exact division.
constexpr int divshift = 23;  // bits
constexpr double divexact = static_cast<double>(1 << divshift) / boxarea;
constexpr std::uint32_t divfloor = static_cast<std::uint32_t>(divexact);
constexpr bool divroundsup = divexact - divfloor >= 0.5;
constexpr std::uint32_t divscale = divroundsup ? divfloor + 1 : divfloor;
constexpr std::uint32_t divdelta = divroundsup ? boxarea / 2 : boxarea / 2 + 1;
// divscale is a multiple of 8, so the product's bits from 23 on are the high
// half of a 16-bit multiply by divscale / 8, shifted by 4 more.
static_assert(divscale % 8 == 0 && divscale / 8 < 65536 && divshift - 3 >= 16, "the box average fits 16-bit lanes");
constexpr std::uint16_t divhigh = divscale / 8;
constexpr int divhighshift = divshift - 3 - 16;  // bits
static_assert(255 * boxarea + divdelta < 65536, "a box sum fits 16 bits");

constexpr int sobelradius = 1;  // pixels, the 3 x 3 Sobel kernel's reach

// The closing's 17 x 3 rectangle, centred.
constexpr int closingradius = 8;  // pixels, along a row
static_assert((closingradius & (closingradius - 1)) == 0, "the row maximum doubles its window up to the radius");
constexpr uchar marked = 255;

int reflect(int position, int length)
{
    return cv::borderInterpolate(position, length, cv::BORDER_REFLECT_101);
}

// Fills the `radius` cells before and after the `width` values of a padded
// row by reflection about the first and last value (the last one not
// repeated), as the library's filters extend a picture.
template <typename T>
void reflectborders(T* padded, int width, int radius)
{
    T* row = padded + radius;
    for (int i = 1; i <= radius; ++i) {
        row[-i] = row[reflect(-i, width)];
        row[width - 1 + i] = row[reflect(width - 1 + i, width)];
    }
}

// ---- the derivative pass

PLATEFINDV1_ROWLOOP
void boxsumrow(const uchar* padded, int width, std::uint16_t* sums)
{
    for (int x = 0; x < width; ++x)
        sums[x] = static_cast<std::uint16_t>(padded[x] + padded[x + 1] + padded[x + 2] + padded[x + 3] + padded[x + 4]);
}

// The Sobel kernel -1 0 1 / -2 0 2 / -1 0 1 on three padded smoothed rows;
// 8-bit results, so that negative values become 0 and those above 255
// become 255.
PLATEFINDV1_ROWLOOP
void sobelrow(const uchar* above, const uchar* row, const uchar* below, int width, uchar* edges)
{
    for (int x = 0; x < width; ++x) {
        const int d = (above[x + 2] - above[x]) + 2 * (row[x + 2] - row[x]) + (below[x + 2] - below[x]);
        edges[x] = static_cast<uchar>(std::min(std::max(d, 0), 255));
    }
}

// Four tables, so that neighbouring equal values do not wait on each
// other's increment.
using partialhistograms = std::array<edgehistogram, 4>;

void countrow(const uchar* row, int width, partialhistograms& counts)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        ++counts[0][row[x]];
        ++counts[1][row[x + 1]];
        ++counts[2][row[x + 2]];
        ++counts[3][row[x + 3]];
    }
    for (; x < width; ++x)
        ++counts[0][row[x]];
}

// The rows a pass keeps: the last five rows of box sums and the last three
// smoothed rows (padded), each in the slot of its row number modulo the
// ring's size. A filter's reflected rows always lie within its reach of the
// row it makes, so the rows it needs are in the ring together.
struct edgerows {
    explicit edgerows(int columns)
        : width(columns),
          grey(static_cast<std::size_t>(columns + 2 * boxradius)),
          sums(static_cast<std::size_t>(boxsize * columns)),
          smoothed(static_cast<std::size_t>((2 * sobelradius + 1) * (columns + 2 * sobelradius)))
    {
    }
    std::uint16_t* sumrow(int row) { return sums.data() + static_cast<std::ptrdiff_t>(row % boxsize) * width; }
    uchar* smoothedrow(int row)
    {
        return smoothed.data() + static_cast<std::ptrdiff_t>(row % (2 * sobelradius + 1)) * (width + 2 * sobelradius);
    }

    int width;
    std::vector<uchar> grey;  // one padded grey row
    std::vector<std::uint16_t> sums;
    std::vector<uchar> smoothed;
    partialhistograms counts{};
};

void sumboxrow(const cv::Mat& picture, int row, edgerows& rows)
{
    greyrow(picture.ptr<uchar>(row), picture.cols, rows.grey.data() + boxradius);
    reflectborders(rows.grey.data(), picture.cols, boxradius);
    boxsumrow(rows.grey.data(), picture.cols, rows.sumrow(row));
}

void smoothrow(int height, int row, edgerows& rows)
{
    std::array<const std::uint16_t*, boxsize> box{};
    for (int k = 0; k < boxsize; ++k)
        box[k] = rows.sumrow(reflect(row + k - boxradius, height));
    boxaveragerow(box, rows.width, rows.smoothedrow(row) + sobelradius);
    reflectborders(rows.smoothedrow(row), rows.width, sobelradius);
}

void deriverow(cv::Mat& edges, int row, edgerows& rows)
{
    sobelrow(rows.smoothedrow(reflect(row - 1, edges.rows)), rows.smoothedrow(row),
             rows.smoothedrow(reflect(row + 1, edges.rows)), edges.cols, edges.ptr<uchar>(row));
    countrow(edges.ptr<uchar>(row), edges.cols, rows.counts);
}

// ---- the closing

// The closing by a 17 x 3 rectangle where pixels outside the picture do not
// count is, on 0/255 marks, the complement of a dilation of the complement of
// a dilation (dilations that ignore the outside, as an erosion does once
// complemented). And a dilation of the marks is the marking of the dilated
// derivative, since marking (value > threshold) keeps the order of values.
// So one dilation serves both halves.

PLATEFINDV1_ROWLOOP
void maxofrows(const uchar* above, const uchar* row, const uchar* below, int width, uchar* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = std::max(std::max(above[x], row[x]), below[x]);
}

// out[x] = the largest of padded[x .. x + 16], by windows doubled in width,
// 2, 4, 8, then two of 8 and the last value; the padding holds 0, which
// never wins.
PLATEFINDV1_ROWLOOP
void maxalongrow(const uchar* padded, int width, uchar* work, uchar* out)
{
    const int span = width + 2 * closingradius;
    for (int x = 0; x + 1 < span; ++x)
        work[x] = std::max(padded[x], padded[x + 1]);
    // Before each step work[x] is the largest of `step` values from x on.
    for (int step = 2; step < closingradius; step *= 2)
        for (int x = 0; x + step < span - step + 1; ++x)
            work[x] = std::max(work[x], work[x + step]);
    for (int x = 0; x < width; ++x)
        out[x] = std::max(std::max(work[x], work[x + closingradius]), padded[x + 2 * closingradius]);
}

PLATEFINDV1_ROWLOOP
void unmarkedrow(uchar* row, int width, uchar threshold)
{
    for (int x = 0; x < width; ++x)
        row[x] = row[x] > threshold ? 0 : marked;
}

PLATEFINDV1_ROWLOOP
void complementrow(uchar* row, int width)
{
    for (int x = 0; x < width; ++x)
        row[x] = static_cast<uchar>(marked - row[x]);
}

struct closingrows {
    explicit closingrows(int columns)
        : width(columns),
          padded(static_cast<std::size_t>(columns + 2 * closingradius), 0),
          work(static_cast<std::size_t>(columns + 2 * closingradius)),
          unmarked(static_cast<std::size_t>(3 * columns))
    {
    }
    uchar* unmarkedrow(int row) { return unmarked.data() + static_cast<std::ptrdiff_t>(row % 3) * width; }

    int width;
    std::vector<uchar> padded;  // one row between borders of 0
    std::vector<uchar> work;
    std::vector<uchar> unmarked;  // the last three rows of the first dilation, complemented
};

// Row `row` of the dilation by the 17 x 3 rectangle of the rows that
// `rowat` gives; a row outside the picture is replaced by the middle one,
// which leaves the maximum as if it did not count.
template <typename rowsource>
void dilaterow(rowsource rowat, int height, int row, closingrows& rows, uchar* out)
{
    const uchar* middle = rowat(row);
    maxofrows(row > 0 ? rowat(row - 1) : middle, middle, row + 1 < height ? rowat(row + 1) : middle, rows.width,
              rows.padded.data() + closingradius);
    maxalongrow(rows.padded.data(), rows.width, rows.work.data(), out);
}

}  // namespace

// ---- the steps

PLATEFINDV1_ROWLOOP
void greyrow(const uchar* bgr, int width, uchar* grey)
{
    for (int x = 0; x < width; ++x) {
        const std::uint16_t b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2];
        const auto highsum = static_cast<std::uint16_t>(b * high(greyblue) + g * high(greygreen) + r * high(greyred) +
                                                        greyhalf / 256);
        const auto lowsum = static_cast<std::uint16_t>(b * low(greyblue) + g * low(greygreen) + r * low(greyred));
        grey[x] = static_cast<uchar>(static_cast<std::uint16_t>(highsum + (lowsum >> 8)) >> (greyshift - 8));
    }
}

PLATEFINDV1_ROWLOOP
void boxaveragerow(const std::array<const std::uint16_t*, 5>& sums, int width, uchar* average)
{
    const std::uint16_t* s0 = sums[0];
    const std::uint16_t* s1 = sums[1];
    const std::uint16_t* s2 = sums[2];
    const std::uint16_t* s3 = sums[3];
    const std::uint16_t* s4 = sums[4];
    for (int x = 0; x < width; ++x) {
        const auto sum = static_cast<std::uint16_t>(s0[x] + s1[x] + s2[x] + s3[x] + s4[x] + divdelta);
        const auto product = static_cast<std::uint16_t>((std::uint32_t{sum} * divhigh) >> 16);
        average[x] = static_cast<uchar>(product >> divhighshift);
    }
}

cv::Mat findedges(const cv::Mat& picture, edgehistogram& histogram)
{
    CV_Assert(!picture.empty() && picture.type() == CV_8UC3);
    const int height = picture.rows;
    cv::Mat edges(picture.size(), CV_8UC1);
    edgerows rows(picture.cols);
    // Each row of the derivative needs the smoothed rows up to the next one,
    // and each smoothed row the box sums up to two rows further.
    int summed = 0, smoothed = 0;
    for (int row = 0; row < height; ++row) {
        for (; smoothed <= std::min(row + sobelradius, height - 1); ++smoothed) {
            for (; summed <= std::min(smoothed + boxradius, height - 1); ++summed)
                sumboxrow(picture, summed, rows);
            smoothrow(height, smoothed, rows);
        }
        deriverow(edges, row, rows);
    }
    for (std::size_t value = 0; value < histogram.size(); ++value)
        histogram[value] = rows.counts[0][value] + rows.counts[1][value] + rows.counts[2][value] + rows.counts[3][value];
    return edges;
}

int otsuthreshold(const edgehistogram& histogram)
{
    // OpenCV 4.6's Otsu threshold (getThreshVal_Otsu_8u) step for step: the
    // same sums in the same order in double precision, the bins that leave
    // less than FLT_EPSILON of the pixels on one side skipped (the class mean
    // still scaled there, as the library does), the first largest
    // between-class variance kept.
    std::int64_t total = 0;
    for (const std::int64_t count : histogram)
        total += count;
    CV_Assert(total > 0);
    const int bins = static_cast<int>(histogram.size());
    const double scale = 1.0 / static_cast<double>(total);
    double mu = 0.0;
    for (int i = 0; i < bins; ++i)
        mu += i * static_cast<double>(histogram[i]);
    mu *= scale;

    double mu1 = 0.0, q1 = 0.0, maxsigma = 0.0;
    int threshold = 0;
    for (int i = 0; i < bins; ++i) {
        const double p = static_cast<double>(histogram[i]) * scale;
        mu1 *= q1;
        q1 += p;
        const double q2 = 1.0 - q1;
        if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1.0 - FLT_EPSILON)
            continue;
        mu1 = (mu1 + i * p) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
        if (sigma > maxsigma) {
            maxsigma = sigma;
            threshold = i;
        }
    }
    return threshold;
}

void closeedges(cv::Mat& edges, int threshold)
{
    CV_Assert(edges.type() == CV_8UC1 && threshold >= 0 && threshold <= 255);
    const auto level = static_cast<uchar>(threshold);
    const int height = edges.rows;
    closingrows rows(edges.cols);
    const auto edgerow = [&edges](int row) -> const uchar* { return edges.ptr<uchar>(row); };
    const auto unmarked = [&rows](int row) -> const uchar* { return rows.unmarkedrow(row); };
    const auto unmarkrow = [&](int row) {
        dilaterow(edgerow, height, row, rows, rows.unmarkedrow(row));
        unmarkedrow(rows.unmarkedrow(row), edges.cols, level);
    };
    if (height > 0)
        unmarkrow(0);
    // The first dilation of the next row still reads this row's edges, so a
    // row is overwritten only after it.
    for (int row = 0; row < height; ++row) {
        if (row + 1 < height)
            unmarkrow(row + 1);
        dilaterow(unmarked, height, row, rows, edges.ptr<uchar>(row));
        complementrow(edges.ptr<uchar>(row), edges.cols);
    }
}

}  // namespace platefindv1
