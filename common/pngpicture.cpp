/*
 * Decodes a PNG held in memory to 8-bit BGR pixels and turns them as its Exif orientation asks.
 * decodepng sets up libpng's structures and owns what must outlive an error; decode reads the
 * header, checks the size, sets the transformations and reads the rows, while readsource feeds it
 * the bytes. An error in libpng jumps back into decode, which returns false, and decodepng frees
 * the structures on either path.
 */
#include "common/picturecodecs.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace platefind {
namespace {

struct pngsource {
    const std::string& bytes;
    std::size_t at;
};

void readsource(png_structp codec, png_bytep out, std::size_t length)
{
    auto* source = static_cast<pngsource*>(png_get_io_ptr(codec));
    // Compared with what is left, as a sum with the position could wrap. With 10 bytes left, a
    // request for 12 ends in png_error, which does not return.
    if (length > source->bytes.size() - source->at)
        png_error(codec, "the file ends early");
    std::memcpy(out, source->bytes.data() + source->at, length);
    source->at += length;
}

// libpng's errors end the read here, unprinted; its warnings are dropped.
[[noreturn]] void fail(png_structp codec, png_const_charp)
{
    png_longjmp(codec, 1);
}

void keepsilent(png_structp, png_const_charp) {}

// An eXIf chunk before or after the pixels, as the image library looks for it.
int orientation(png_structp codec, png_infop info, png_infop end)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_valid(codec, info, PNG_INFO_eXIf))
        png_get_eXIf_1(codec, info, &size, &exif);
    else if (png_get_valid(codec, end, PNG_INFO_eXIf))
        png_get_eXIf_1(codec, end, &size, &exif);
    return exif && size > 0 ? exiforientation(exif, size) : 1;
}

// The image library's transformations for 8-bit BGR, in its order.
void settransforms(png_structp codec, png_infop info)
{
    const int colour = png_get_color_type(codec, info);
    if (png_get_bit_depth(codec, info) == 16)
        png_set_strip_16(codec);
    // Without alpha a pixel takes the three bytes that the CV_8UC3 rows have room for.
    png_set_strip_alpha(codec);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(codec);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && png_get_bit_depth(codec, info) < 8)
        png_set_expand_gray_1_2_4_to_8(codec);
    if (colour & PNG_COLOR_MASK_COLOR)
        png_set_bgr(codec);
    else
        png_set_gray_to_rgb(codec);
    png_set_interlace_handling(codec);
    png_read_update_info(codec, info);
}

bool decode(png_structp codec, png_infop info, png_infop end, std::size_t largest, decodedpicture& decoded,
            std::vector<png_bytep>& rows)
{
    // The rows and the picture belong to the caller, so a jump back here skips no destructor of
    // theirs.
    if (setjmp(png_jmpbuf(codec)))
        return false;
    png_read_info(codec, info);
    const std::size_t width = png_get_image_width(codec, info), height = png_get_image_height(codec, info);
    decoded.width = width;
    decoded.height = height;
    if (width == 0 || height == 0 || decoded.width * decoded.height > largest)
        return false;
    settransforms(codec, info);
    cv::Mat& picture = decoded.pixels;
    picture.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = picture.ptr<png_byte>(static_cast<int>(y));
    png_read_image(codec, rows.data());
    png_read_end(codec, end);
    // Must follow png_read_end, which fills the end structure with an eXIf chunk that comes after
    // the pixels. Turning may also give the picture a new buffer, which the row pointers would
    // miss.
    applyorientation(picture, orientation(codec, info, end));
    return true;
}

}  // namespace

decodedpicture decodepng(const std::string& bytes, std::size_t largest)
{
    png_structp codec = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, keepsilent);
    png_infop info = codec ? png_create_info_struct(codec) : nullptr;
    png_infop end = codec ? png_create_info_struct(codec) : nullptr;
    decodedpicture decoded;
    std::vector<png_bytep> rows;
    pngsource source{bytes, 0};
    bool whole = false;
    if (codec && info && end) {
        png_set_read_fn(codec, &source, readsource);
        whole = decode(codec, info, end, largest, decoded, rows);
    }
    png_destroy_read_struct(&codec, &info, &end);
    // An error midway leaves the picture partly filled, so its pixels go; the width and height
    // stay for the caller.
    if (!whole)
        decoded.pixels.release();
    return decoded;
}

}  // namespace platefind
