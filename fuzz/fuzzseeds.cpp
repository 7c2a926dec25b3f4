// fuzzseeds FOLDER: writes the seed pictures of the fuzz corpus, small valid
// files in each format the engines may be handed (JPEG, PNG, TIFF, BMP), in
// the channel layouts and depths those formats carry. Most hold a car with a
// plate that an engine finds, so that fuzzing starts from inputs that reach
// every stage.
#include "tests/common/testhelpers.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct scene {
    cv::Size size;  // pixels
    std::vector<testhelpers::drawnplate> plates;
};

// The smallest car whose plate passes variant 1's size test (80 x 17 pixels,
// area 1360); a car at variant 2's working size whose plate lies in its area
// window (100 x 24 of 320 x 240 pixels, 3.1 %); a small picture without a
// plate for the formats that do not compress.
const scene narrowcar{{200, 120}, {{{100.0f, 70.0f}, {80.0f, 17.0f}, 0.0f}}};
const scene car{{320, 240}, {{{160.0f, 150.0f}, {100.0f, 24.0f}, 0.0f}}};
const scene small{{48, 32}, {}};

struct seed {
    const char* name;
    const scene& content;
    int channels;  // 1 grey, 3 colour, 4 colour with alpha
    int depth;     // CV_8U or CV_16U
    std::vector<int> parameters;
};

constexpr int jpegquality = 60;  // smaller files than the default 95, the plate still found

cv::Mat seedpicture(const seed& s)
{
    cv::Mat picture = testhelpers::drawcar(s.content.size, s.content.plates);
    if (s.channels == 1)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    else if (s.channels == 4)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
    if (s.depth == CV_16U)
        picture.convertTo(picture, CV_16U, 257.0);
    return picture;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzzseeds FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::vector<seed> seeds = {
        {"seed-car.jpg", car, 3, CV_8U, {cv::IMWRITE_JPEG_QUALITY, jpegquality}},
        {"seed-colour.jpg", narrowcar, 3, CV_8U, {cv::IMWRITE_JPEG_QUALITY, jpegquality}},
        {"seed-grey.jpg", narrowcar, 1, CV_8U, {cv::IMWRITE_JPEG_QUALITY, jpegquality}},
        {"seed-progressive.jpg", narrowcar, 3, CV_8U, {cv::IMWRITE_JPEG_QUALITY, jpegquality, cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {"seed-colour.png", narrowcar, 3, CV_8U, {cv::IMWRITE_PNG_COMPRESSION, 9}},
        {"seed-grey.png", narrowcar, 1, CV_8U, {cv::IMWRITE_PNG_COMPRESSION, 9}},
        {"seed-alpha.png", narrowcar, 4, CV_8U, {cv::IMWRITE_PNG_COMPRESSION, 9}},
        {"seed-16bit.png", narrowcar, 3, CV_16U, {cv::IMWRITE_PNG_COMPRESSION, 9}},
        {"seed-colour.tiff", narrowcar, 3, CV_8U, {cv::IMWRITE_TIFF_COMPRESSION, 5}},  // 5: LZW
        {"seed-16bit-grey.tiff", narrowcar, 1, CV_16U, {cv::IMWRITE_TIFF_COMPRESSION, 5}},
        {"seed-colour.bmp", small, 3, CV_8U, {}},
        {"seed-grey.bmp", small, 1, CV_8U, {}},
    };
    int status = 0;
    for (const seed& s : seeds) {
        const std::string path = folder + s.name;
        if (!cv::imwrite(path, seedpicture(s), s.parameters)) {
            std::fprintf(stderr, "fuzzseeds: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    return status;
}
