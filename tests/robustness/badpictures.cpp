/*
 * Makes picture files as byte strings without touching the disk. Two drawn scenes, a car with and
 * without its plate, go through `encode`, and the damaged, oriented and falsely sized files come
 * from editing the bytes it returns. Those edits rely on how the encoders lay out their output,
 * such as a PNG's header coming first and a JPEG using a baseline frame. Only the CMYK picture is
 * compressed with libjpeg directly. Nothing is kept between calls.
 */
#include "tests/robustness/badpictures.h"

#include "tests/common/testhelpers.h"

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>

namespace robustness {
namespace {

const cv::Size scenesize(320, 240);                                   // pixels
const testhelpers::drawnplate sceneplate{{160.0f, 150.0f}, {100.0f, 24.0f}, 0.0f};

// PNG's chunk checksum: CRC-32 over the chunk's type and data.
std::uint32_t pngcrc(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Without the cast a byte such as 0x89 could be sign-extended and spoil the upper 24 bits.
        crc ^= static_cast<unsigned char>(c);
        // Bits go in lowest first; the subtraction gives an all-ones mask when the low bit is set
        // and zero otherwise, so the polynomial is applied only then.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Overwrites in place, so the bytes must already exist. 16385 (0x4001) with length 2 is stored as
// 0x40, 0x01.
void putbigendian(std::string& bytes, std::size_t at, std::uint32_t value, int length)
{
    for (int i = 0; i < length; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * (length - 1 - i))) & 0xFFu);
}

}  // namespace

cv::Mat platepicture()
{
    return testhelpers::drawcar(scenesize, {sceneplate});
}

cv::Mat emptypicture()
{
    return testhelpers::drawcar(scenesize, {});
}

std::string encode(const std::string& extension, const cv::Mat& picture, const std::vector<int>& parameters)
{
    std::vector<uchar> bytes;
    if (!cv::imencode(extension, picture, bytes, parameters))
        return {};
    return {bytes.begin(), bytes.end()};
}

cv::Mat withlayout(int type, const cv::Mat& bgr)
{
    cv::Mat converted;
    switch (type) {
    case CV_8UC1: cv::cvtColor(bgr, converted, cv::COLOR_BGR2GRAY); break;
    case CV_8UC4: cv::cvtColor(bgr, converted, cv::COLOR_BGR2BGRA); break;
    // 255 * 257 = 65535, so the 8-bit range fills the 16-bit one exactly.
    case CV_16UC3: bgr.convertTo(converted, CV_16U, 257.0); break;
    default: converted = bgr;
    }
    return converted;
}

std::string truncatedjpeg(const cv::Mat& picture)
{
    const std::string bytes = encode(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95});
    return bytes.substr(0, bytes.size() * 3 / 5);
}

std::string damagedjpeg(const cv::Mat& picture)
{
    std::string bytes = encode(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::size_t scan = bytes.find("\xFF\xDA");
    // Starting 200 bytes past the scan marker spares the scan header, and stopping 200 short
    // spares the end marker.
    for (std::size_t at = scan + 200; at + 200 < bytes.size(); at += 97)
        if (bytes[at] != '\xFF' && bytes[at] != '\x00')
            bytes[at] = static_cast<char>(~bytes[at] & 0x7F);
    return bytes;
}

std::string cmykjpeg(const cv::Mat& picture)
{
    // Adobe's CMYK JPEGs store the inks inverted: 255 - cyan is red, and so
    // on, with 255 meaning no black.
    std::vector<cv::Mat> bgr;
    cv::split(picture, bgr);
    cv::Mat inverted;
    // Red takes cyan's place, so pure red, (0, 0, 255) in BGR, becomes (255, 0, 0, 255).
    cv::merge(std::vector<cv::Mat>{bgr[2], bgr[1], bgr[0], cv::Mat(picture.size(), CV_8UC1, cv::Scalar(255))}, inverted);

    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    // Starting from null and 0 makes libjpeg allocate the buffer itself; both values are final
    // only after `jpeg_finish_compress`, and the caller must free the buffer.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(picture.cols);
    compress.image_height = static_cast<JDIMENSION>(picture.rows);
    compress.input_components = 4;
    compress.in_color_space = JCS_CMYK;
    // Must follow the input colour space, from which it picks the file's; for CMYK it also turns
    // on the Adobe marker.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 95, TRUE);
    jpeg_start_compress(&compress, TRUE);
    for (int row = 0; row < inverted.rows; ++row) {
        JSAMPROW line = inverted.ptr<JSAMPLE>(row);
        jpeg_write_scanlines(&compress, &line, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

std::string orientedjpeg(const cv::Mat& upright)
{
    cv::Mat stored;
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    std::string bytes = encode(".jpg", stored, {cv::IMWRITE_JPEG_QUALITY, 95});
    // APP1 "Exif": a little-endian TIFF header and one directory with one
    // entry, Orientation (0x0112), a SHORT of value 6.
    const std::string exif("Exif\0\0"
                           "II*\0\x08\0\0\0"
                           "\x01\0"
                           "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                           "\0\0\0\0",
                           6 + 8 + 2 + 12 + 4);
    // The length counts its own two bytes but not the marker: 32 + 2 = 34.
    const std::size_t length = exif.size() + 2;
    const std::string segment = std::string("\xFF\xE1") + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 0xFF) + exif;
    bytes.insert(2, segment);  // right after the start-of-image marker
    return bytes;
}

std::string claimingpng(unsigned width, unsigned height)
{
    std::string bytes = encode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(90, 120, 150)));
    // The signature (8 bytes), then IHDR: length (4), type (4), width (4),
    // height (4), five more bytes of data, CRC (4).
    constexpr std::size_t type = 12, widthat = 16, heightat = 20, crcat = 29;
    putbigendian(bytes, widthat, width, 4);
    putbigendian(bytes, heightat, height, 4);
    // Computed after both sizes are in place, over the type and 13 data bytes; a stale checksum
    // would spoil the header before its size mattered.
    putbigendian(bytes, crcat, pngcrc(bytes.substr(type, crcat - type)), 4);
    return bytes;
}

std::string claimingjpeg(unsigned width, unsigned height)
{
    std::string bytes = encode(".jpg", emptypicture());
    // The baseline frame header: marker (2), length (2), precision (1),
    // height (2), width (2).
    const std::size_t frame = bytes.find("\xFF\xC0");
    // Two-byte fields hold at most 65535, and a JPEG header has no checksum to renew.
    putbigendian(bytes, frame + 5, height, 2);
    putbigendian(bytes, frame + 7, width, 2);
    return bytes;
}

}  // namespace robustness
