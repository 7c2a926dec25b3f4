// Picture files a user may hand in, made in memory: the robustness tests of
// the engines and of the window both use them.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace robustness {

// A car at variant 2's working size with one level plate that every engine
// finds (100 x 24 pixels: area and shape pass both classic variants' size
// tests; variant 3's committed model finds it too).
cv::Mat platepicture();
// The same scene without the plate: no engine finds anything.
cv::Mat emptypicture();

// Encoded picture files, in memory; empty when the encoder refuses.
std::string encode(const std::string& extension, const cv::Mat& picture, const std::vector<int>& parameters = {});
// The picture in another layout: CV_8UC1 grey, CV_8UC4 with alpha, CV_16UC3
// 16 bits a channel.
cv::Mat withlayout(int type, const cv::Mat& bgr);
// A JPEG of the picture cut off after three fifths of its bytes.
std::string truncatedjpeg(const cv::Mat& picture);
// A JPEG of the picture with bytes of its entropy-coded data flipped, so
// that the decoder meets bad codes (no marker is made by accident: 0xFF and 0
// bytes are left alone).
std::string damagedjpeg(const cv::Mat& picture);
// A CMYK JPEG (Adobe's inverted form, as cameras and editors write it).
std::string cmykjpeg(const cv::Mat& picture);
// A JPEG whose pixels are the picture turned a quarter counter-clockwise,
// with an Exif orientation tag 6 saying it is to be shown turned clockwise.
std::string orientedjpeg(const cv::Mat& upright);
// A PNG that claims `width` x `height` pixels in a valid header, followed by
// the pixel data of a 1 x 1 picture.
std::string claimingpng(unsigned width, unsigned height);
// A JPEG of a few kilobytes whose frame header claims `width` x `height`
// pixels: the decoder fills in all that its data lacks.
std::string claimingjpeg(unsigned width, unsigned height);

}  // namespace robustness
