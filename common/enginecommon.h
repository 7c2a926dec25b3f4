// What the plate engines do alike: the guarded C entry and the exported run, reading the source
// picture, naming and writing crop files, and fitting rotated rectangles.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platefind {

// Runs one engine call and turns every exception into the result -1, so that
// none crosses the C boundary. The one place where an engine catches.
template <typename Run>
int guardedentry(Run&& run) noexcept
{
    try {
        return run();
    } catch (...) {
        return -1;
    }
}

// The most pixels a picture may have. The image library alone takes up to
// 2^30, and a JPEG of a few kilobytes whose header claims that many is decoded
// whole (the missing data filled in): 3 GB of pixels, on which a run then needs
// some 7 GB and a quarter of a minute. 2^28 (268 million) is more than any
// camera's photo holds; a 200-megapixel phone photo is 16320 x 12240.
constexpr int largestpicturebits = 28;
constexpr std::size_t largestpicture = std::size_t{1} << largestpicturebits;  // pixels

// Why a picture of this many pixels is not read: "too large: 17000 x 16000
// pixels, at most 2^28" (a limit that is no power of two as its number).
std::string toolarge(std::uint64_t width, std::uint64_t height, std::size_t largest = largestpicture);

// A picture file as the engines read it.
struct loadedpicture {
    cv::Mat pixels;       // 8-bit BGR; empty when the file gives none
    std::string problem;  // why it gives none: toolarge's reason, or "not a picture that can be read"
    // What the decoder reported of damage it read past ("the picture is
    // damaged: Premature end of JPEG file"): the pixels are those it could
    // decode, the rest filled in. Empty for a whole picture.
    std::string warning;
};

// The source picture as 8-bit BGR, or no pixels when the file is missing,
// not a regular file, not a JPEG, PNG, TIFF, BMP or WebP file, unreadable,
// holds no pixels or more than 2^28. Prints nothing and changes nothing
// outside the call (no process-wide setting, no lock).
loadedpicture readpicturefile(const std::string& path);
// The same of a file's bytes in memory, refused beyond `largest` pixels
// (at most largestpicture) before they are decoded.
loadedpicture readpicturebytes(const std::string& bytes, std::size_t largest = largestpicture);
// Its pixels alone.
cv::Mat readpicture(const std::string& path);

// True when the bytes begin as a file of a format readpicture reads.
bool ispicturestart(const std::string& bytes);

// folder + prefix + index + ".jpg", glued without a separator: the caller
// ends the folder with one itself.
std::string cropfilename(const std::string& folder, const char* prefix, std::size_t index);

// Writes a crop as a JPEG file with the encoder's default settings, whole or
// not at all: it is encoded in memory, written beside the final name and
// renamed over it, so a link planted under that name is replaced, never
// followed. False when the file could not be written, with errno saying
// why (EINVAL for a crop that cannot be encoded).
bool writecrop(const std::string& name, const cv::Mat& crop);
// The crop as writecrop encodes it; empty when it cannot be.
std::vector<uchar> cropbytes(const cv::Mat& crop);
// True when the file holds exactly the bytes writecrop writes for the crop.
bool holdscrop(const std::string& name, const cv::Mat& crop);

// cv::minAreaRect of the points, in the angle range [-90, 0) that the
// engines' rules are written for (see tolegacyangle).
cv::RotatedRect fitrectangle(const std::vector<cv::Point>& points);

// The same rectangle with its angle in [-90, 0): OpenCV 4 reports angles in
// (0, 90] and, for degenerate point sets, also 0, -0, 180 or -135. Each step
// turns by 90 degrees and exchanges width and height.
cv::RotatedRect tolegacyangle(cv::RotatedRect rect);

// An engine's exported entry: reads the picture, finds its plates and writes
// each one's crop as folder + prefix + number + ".jpg". 1 when every file
// was written; -1 for an unreadable picture, a crop not written or an error
// of the libraries.
template <typename Find>
int runentry(const char* picture, const char* folder, const char* prefix, Find&& findplates) noexcept
{
    return guardedentry([&] {
        const cv::Mat source = readpicture(picture);
        if (source.empty())
            return -1;
        bool allwritten = true;
        for (const auto& plate : findplates(source))
            allwritten = writecrop(cropfilename(folder, prefix, plate.number), plate.crop) && allwritten;
        return allwritten ? 1 : -1;
    });
}

}  // namespace platefind
