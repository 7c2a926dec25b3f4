#include "common/picturecodecs.h"

#include <opencv2/imgcodecs.hpp>
#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>

namespace platefind {
namespace {

// BMP's headers: the file header (14 bytes), then the picture header whose
// first field is its own size: 12 for OS/2's, 40 or more for Windows'.
constexpr std::size_t fileheader = 14;
constexpr std::uint32_t os2header = 12;
constexpr std::uint32_t windowsheader = 40;
constexpr std::uint32_t uncompressed = 0, bitfields = 3;  // the compressions read here

std::uint32_t littleendian(const std::string& bytes, std::size_t at, int length)
{
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Whether the image library can read this BMP to its end without running
// out of bytes: its headers, palette and every row of pixels are in the
// file, and it is no larger than `largest` (its size goes into `decoded`).
// Its decoder prints a message when the file ends early, and reads
// run-length compressed pixels with no way of knowing beforehand where they
// end, so those are refused.
bool wholebmp(const std::string& bytes, std::size_t largest, decodedpicture& decoded)
{
    if (bytes.size() < fileheader + 4)
        return false;
    const std::uint32_t header = littleendian(bytes, fileheader, 4);
    if (header != os2header && header < windowsheader)
        return false;
    const bool os2 = header == os2header;
    const std::size_t needed = fileheader + header + (os2 ? 0 : 12);  // the bit masks after Windows' header
    if (bytes.size() < needed)
        return false;
    const std::int64_t width = os2 ? littleendian(bytes, 18, 2) : static_cast<std::int32_t>(littleendian(bytes, 18, 4));
    const std::int64_t height =
        os2 ? littleendian(bytes, 20, 2) : static_cast<std::int32_t>(littleendian(bytes, 22, 4));
    const std::uint32_t bits = littleendian(bytes, os2 ? 24 : 28, 2);
    const std::uint32_t compression = os2 ? uncompressed : littleendian(bytes, 30, 4);
    if (width <= 0 || height == 0)
        return false;
    decoded.width = static_cast<std::uint64_t>(width);
    decoded.height = static_cast<std::uint64_t>(std::llabs(height));
    if (decoded.width * decoded.height > largest)
        return false;
    if (compression != uncompressed && compression != bitfields)
        return false;
    // Windows' header may name the colours its palette holds; the library
    // refuses more than 256 with a message.
    const std::uint32_t colours = os2 ? 0 : littleendian(bytes, 46, 4);
    if (colours > 256)
        return false;
    const std::size_t palette = bits <= 8 ? (colours ? colours : std::size_t{1} << bits) * (os2 ? 3 : 4) : 0;
    const std::size_t offset = littleendian(bytes, 10, 4);
    const std::size_t row = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    return bytes.size() >= fileheader + header + palette && offset <= bytes.size() &&
           (bytes.size() - offset) / row >= static_cast<std::size_t>(std::llabs(height));
}

cv::Mat decodewithlibrary(const std::string& bytes)
{
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                        cv::IMREAD_COLOR);
}

}  // namespace

decodedpicture decodebmp(const std::string& bytes, std::size_t largest)
{
    decodedpicture decoded;
    if (wholebmp(bytes, largest, decoded))
        decoded.pixels = decodewithlibrary(bytes);
    return decoded;
}

decodedpicture decodewebp(const std::string& bytes, std::size_t largest)
{
    decodedpicture decoded;
    int width = 0, height = 0;
    if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height))
        return decoded;
    decoded.width = static_cast<std::uint64_t>(width);
    decoded.height = static_cast<std::uint64_t>(height);
    if (decoded.width * decoded.height <= largest)
        decoded.pixels = decodewithlibrary(bytes);
    return decoded;
}

}  // namespace platefind
