// One fuzz input for the reader's region path, as plateview.read takes a
// region: a photo of the size the input gives and a box or four corners of
// any values, read through platefindlib's readregion. The region is read or
// refused with a cv::Exception; anything else (std::bad_alloc from a region
// that asks for gigabytes, a sanitizer's report) ends the run.
//
// The input, little-endian, missing bytes taken as 0:
//   bytes 0-1, 2-3  the photo's width and height, each 1 + (value % maxside)
//   byte 4          even: a box, 4 int32 (x, y, width, height);
//                   odd: 4 corners, 8 float32 (x, y of each, by their bits)
//   bytes 5-36      the numbers
#include "platefindlib/readplates.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int maxside = 2048;  // pixels; up to 4 M pixels a photo, a fraction of a second a run

// The bytes at `at`, or 0 where the input has ended.
std::uint32_t take(const std::uint8_t* data, std::size_t size, std::size_t at, int length)
{
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = value << 8 | (at + static_cast<std::size_t>(i) < size ? data[at + static_cast<std::size_t>(i)] : 0u);
    return value;
}

// A photo with something to read: each channel a different slope.
cv::Mat makephoto(int width, int height)
{
    cv::Mat photo(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            photo.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 7), static_cast<uchar>(y * 5),
                                                  static_cast<uchar>((x ^ y) * 3));
    return photo;
}

void checkreading(const platefind::platereading& reading)
{
    if (reading.alternatives.empty() || reading.alternatives.size() > 10 ||
        reading.alternatives.front().text != reading.text)
        std::abort();
    for (const platefind::platealternative& a : reading.alternatives)
        if (!(a.confidence >= 0.0f && a.confidence <= 1.0f))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int width = 1 + static_cast<int>(take(data, size, 0, 2) % maxside);
    const int height = 1 + static_cast<int>(take(data, size, 2, 2) % maxside);
    const cv::Mat photo = makephoto(width, height);
    const bool box = take(data, size, 4, 1) % 2 == 0;
    try {
        if (box) {
            int values[4];
            for (std::size_t i = 0; i < 4; ++i)
                values[i] = static_cast<std::int32_t>(take(data, size, 5 + 4 * i, 4));
            checkreading(platefind::readregion(photo, cv::Rect(values[0], values[1], values[2], values[3])));
        } else {
            std::vector<cv::Point2f> corners(4);
            for (std::size_t i = 0; i < 8; ++i) {
                const std::uint32_t bits = take(data, size, 5 + 4 * i, 4);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                (i % 2 == 0 ? corners[i / 2].x : corners[i / 2].y) = value;
            }
            checkreading(platefind::readregion(photo, corners));
        }
    } catch (const cv::Exception&) {
        // Refused: a region that is none, or one outside the photo.
    }
    return 0;
}
