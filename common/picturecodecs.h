// The decoders behind readpicture, one per format photos are kept in. Each
// takes the file's bytes, prints nothing, changes nothing outside the call,
// refuses a picture of more than `largest` pixels before its pixels are
// allocated, and gives the pixels cv::imread(IMREAD_COLOR) gives for the
// same file, or an empty picture where it gives none.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platefind {

struct decodedpicture {
    cv::Mat pixels;
    // The size its header gives, once that was read: a picture refused for
    // its size has no pixels but this.
    std::uint64_t width = 0, height = 0;
    // The decoder's own words for damage it decoded past, filling in what
    // it could not decode (libjpeg's warnings); empty for a whole picture.
    std::string damage;
};

decodedpicture decodejpeg(const std::string& bytes, std::size_t largest);
decodedpicture decodepng(const std::string& bytes, std::size_t largest);
decodedpicture decodetiff(const std::string& bytes, std::size_t largest);
// BMP and WebP go to the image library, whose decoders for them are quiet
// once the header has been checked (sizes, and for BMP the whole file there).
decodedpicture decodebmp(const std::string& bytes, std::size_t largest);
decodedpicture decodewebp(const std::string& bytes, std::size_t largest);

// The orientation tag (1 to 8) of the first directory of an Exif block (a
// TIFF header and its directories), read as the image library reads it;
// 1 when there is none or the block cannot be read.
int exiforientation(const unsigned char* exif, std::size_t size);
// The picture turned the way an orientation tag says it is to be shown, as
// the image library turns it.
void applyorientation(cv::Mat& picture, int orientation);

}  // namespace platefind
