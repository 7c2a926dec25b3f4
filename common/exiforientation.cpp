#include "common/picturecodecs.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace platefind {
namespace {

constexpr std::uint16_t tiffmark = 0x2A;         // after the byte order: "II*\0" or "MM\0*"
constexpr std::uint16_t orientationtag = 0x0112;
constexpr std::size_t entrysize = 12;            // bytes of a directory entry
constexpr std::size_t valueoffset = 8;           // of a SHORT value in its entry

struct exifblock {
    const unsigned char* data;
    std::size_t size;
    bool intel;  // little-endian

    bool u16(std::size_t at, std::uint16_t& value) const
    {
        if (at + 1 >= size)
            return false;
        value = intel ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)
                      : static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& value) const
    {
        std::uint16_t first = 0, second = 0;
        if (!u16(at, first) || !u16(at + 2, second))
            return false;
        value = intel ? (std::uint32_t{second} << 16 | first) : (std::uint32_t{first} << 16 | second);
        return true;
    }
};

}  // namespace

int exiforientation(const unsigned char* exif, std::size_t size)
{
    if (!exif || size < 2 || exif[0] != exif[1] || (exif[0] != 'I' && exif[0] != 'M'))
        return 1;
    const exifblock block{exif, size, exif[0] == 'I'};
    std::uint16_t mark = 0, entries = 0;
    std::uint32_t directory = 0;
    if (!block.u16(2, mark) || mark != tiffmark || !block.u32(4, directory) || !block.u16(directory, entries))
        return 1;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * entrysize;
        std::uint16_t tag = 0, value = 0;
        if (!block.u16(entry, tag))
            return 1;
        if (tag == orientationtag)
            return block.u16(entry + valueoffset, value) ? value : 1;
    }
    return 1;
}

void applyorientation(cv::Mat& picture, int orientation)
{
    // Row 0 and column 0 of the stored picture, as the tag names them.
    switch (orientation) {
    case 2: cv::flip(picture, picture, 1); break;  // top, right
    case 3: cv::flip(picture, picture, -1); break;  // bottom, right
    case 4: cv::flip(picture, picture, 0); break;  // bottom, left
    case 5: cv::transpose(picture, picture); break;  // left, top
    case 6: cv::transpose(picture, picture); cv::flip(picture, picture, 1); break;  // right, top
    case 7: cv::transpose(picture, picture); cv::flip(picture, picture, -1); break;  // right, bottom
    case 8: cv::transpose(picture, picture); cv::flip(picture, picture, 0); break;  // left, bottom
    default: break;  // 1, as stored; values the tag does not define likewise
    }
}

}  // namespace platefind
