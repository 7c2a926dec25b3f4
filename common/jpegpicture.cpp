#include "common/picturecodecs.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>

namespace platefind {
namespace {

constexpr int app1 = JPEG_APP0 + 1;
constexpr unsigned exifheader = 6;  // "Exif\0\0" before the TIFF header in APP1

// libjpeg's errors end the read here instead of the process; its warnings
// ("Premature end of JPEG file", "Corrupt JPEG data") are counted and the
// first is kept, not printed. The state belongs to this call alone.
struct quieterrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    char firstwarning[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr codec)
{
    std::longjmp(reinterpret_cast<quieterrors*>(codec->err)->failed, 1);
}

// libjpeg shows a message only for its first warning (and for traces,
// which are off): that one is kept.
void keepfirstwarning(j_common_ptr codec)
{
    (*codec->err->format_message)(codec, reinterpret_cast<quieterrors*>(codec->err)->firstwarning);
}

// The first APP1 segment is where the image library looks for Exif.
int orientation(const jpeg_decompress_struct& codec)
{
    for (jpeg_saved_marker_ptr marker = codec.marker_list; marker; marker = marker->next)
        if (marker->marker == app1)
            return marker->data_length > exifheader
                       ? exiforientation(marker->data + exifheader, marker->data_length - exifheader)
                       : 1;
    return 1;
}

// Adobe's CMYK, as the image library turns it into BGR.
void cmyktobgr(const JSAMPLE* cmyk, uchar* bgr, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<uchar>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<uchar>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<uchar>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

// Decodes into `decoded`, false on any error. The caller's objects are not
// touched between setjmp and a longjmp but through `decoded`.
bool decode(jpeg_decompress_struct& codec, quieterrors& errors, const std::string& bytes, std::size_t largest,
            decodedpicture& decoded)
{
    if (setjmp(errors.failed))
        return false;
    jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&codec, app1, 0xFFFF);
    jpeg_read_header(&codec, TRUE);
    const bool cmyk = codec.num_components == 4;
    codec.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&codec);
    decoded.width = codec.output_width;
    decoded.height = codec.output_height;
    if (decoded.width * decoded.height > largest)
        return false;
    jpeg_start_decompress(&codec);
    cv::Mat& picture = decoded.pixels;
    picture.create(static_cast<int>(codec.output_height), static_cast<int>(codec.output_width), CV_8UC3);
    JSAMPARRAY line = cmyk ? (*codec.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&codec), JPOOL_IMAGE,
                                                        codec.output_width * 4, 1)
                           : nullptr;
    for (int y = 0; y < picture.rows; ++y) {
        JSAMPROW row = cmyk ? line[0] : picture.ptr<JSAMPLE>(y);
        if (jpeg_read_scanlines(&codec, &row, 1) != 1)
            return false;
        if (cmyk)
            cmyktobgr(line[0], picture.ptr<uchar>(y), codec.output_width);
    }
    applyorientation(picture, orientation(codec));
    return true;
}

}  // namespace

decodedpicture decodejpeg(const std::string& bytes, std::size_t largest)
{
    jpeg_decompress_struct codec{};
    quieterrors errors{};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.output_message = keepfirstwarning;
    jpeg_create_decompress(&codec);
    decodedpicture decoded;
    if (!decode(codec, errors, bytes, largest, decoded))
        decoded.pixels.release();
    else if (errors.manager.num_warnings > 0)
        decoded.damage = errors.firstwarning;
    jpeg_destroy_decompress(&codec);
    return decoded;
}

}  // namespace platefind
