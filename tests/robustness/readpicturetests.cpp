// Reading a picture: the pixels cv::imread gives, file by file, and nothing
// of the process changed meanwhile, so that what another thread writes to
// standard error all arrives.
#include "common/enginecommon.h"
#include "platefindlib/enginerun.h"
#include "tests/robustness/robustness.h"

#include <gtest/gtest.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

using namespace robustness;

namespace {

// A JPEG without its Huffman tables, as video cameras store frames: the
// decoder takes the standard ones.
std::string withouthuffmantables(std::string bytes)
{
    for (std::size_t at = bytes.find("\xFF\xC4"); at != std::string::npos; at = bytes.find("\xFF\xC4"))
        bytes.erase(at, 2 + (static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3])));
    return bytes;
}

std::string cut(const std::string& bytes, double share)
{
    return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
}

struct filecase {
    const char* what;
    std::function<std::string()> make;
};

const filecase filecases[] = {
    // JPEG, read through libjpeg itself.
    {"a colour JPEG", [] { return encode(".jpg", platepicture()); }},
    {"a progressive JPEG", [] { return encode(".jpg", platepicture(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}); }},
    {"a grey JPEG", [] { return encode(".jpg", withlayout(CV_8UC1, platepicture())); }},
    {"a CMYK JPEG", [] { return cmykjpeg(platepicture()); }},
    {"a JPEG with an orientation tag", [] { return orientedjpeg(platepicture()); }},
    {"a JPEG without Huffman tables", [] { return withouthuffmantables(encode(".jpg", platepicture())); }},
    {"a JPEG with damaged entropy data", [] { return damagedjpeg(platepicture()); }},
    // Premature end of the file: the decoder fills in the rest, or, cut in
    // its headers, gives nothing.
    {"a JPEG cut after three fifths", [] { return truncatedjpeg(platepicture()); }},
    {"a progressive JPEG cut in half", [] { return cut(encode(".jpg", platepicture(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 0.5); }},
    {"a grey JPEG cut after a fifth", [] { return cut(encode(".jpg", withlayout(CV_8UC1, platepicture())), 0.2); }},
    {"a JPEG cut in its headers", [] { return encode(".jpg", platepicture()).substr(0, 100); }},
    // PNG, through libpng itself.
    {"a colour PNG", [] { return encode(".png", platepicture()); }},
    {"a grey PNG", [] { return encode(".png", withlayout(CV_8UC1, platepicture())); }},
    {"a 16-bit PNG", [] { return encode(".png", withlayout(CV_16UC3, platepicture())); }},
    {"a PNG with an alpha channel", [] { return encode(".png", withlayout(CV_8UC4, platepicture())); }},
    {"a PNG cut in half", [] { return cut(encode(".png", platepicture()), 0.5); }},
    // TIFF, through libtiff itself.
    {"a colour TIFF", [] { return encode(".tiff", platepicture()); }},
    {"a grey TIFF", [] { return encode(".tiff", withlayout(CV_8UC1, platepicture())); }},
    {"a 16-bit TIFF", [] { return encode(".tiff", withlayout(CV_16UC3, platepicture())); }},
    {"a TIFF cut in half", [] { return cut(encode(".tiff", platepicture()), 0.5); }},
    // BMP and WebP, through the image library once their headers are checked.
    {"a colour BMP", [] { return encode(".bmp", platepicture()); }},
    {"a grey BMP", [] { return encode(".bmp", withlayout(CV_8UC1, platepicture())); }},
    {"a BMP cut in half", [] { return cut(encode(".bmp", platepicture()), 0.5); }},
    {"a lossless WebP", [] { return encode(".webp", platepicture(), {cv::IMWRITE_WEBP_QUALITY, 101}); }},
    {"a lossy WebP", [] { return encode(".webp", platepicture(), {cv::IMWRITE_WEBP_QUALITY, 80}); }},
    {"a WebP cut in half", [] { return cut(encode(".webp", platepicture()), 0.5); }},
};

TEST(readpicture, givesthepixelsofcvimread)
{
    testhelpers::tempfolder sandbox;
    for (const filecase& c : filecases) {
        SCOPED_TRACE(c.what);
        const std::string path = sandbox.file("picture");
        const std::string bytes = c.make();
        ASSERT_FALSE(bytes.empty());
        testhelpers::writebytes(path, bytes);
        cv::Mat expected, read;
        // cv::imread prints its decoders' complaints; those are not this test's business.
        testhelpers::capturedoutput([&] { expected = cv::imread(path, cv::IMREAD_COLOR); });
        const std::string printed = testhelpers::capturedoutput([&] { read = platefind::readpicture(path); });
        EXPECT_EQ(printed, "");
        ASSERT_EQ(read.empty(), expected.empty());
        if (expected.empty())
            continue;
        EXPECT_EQ(read.type(), CV_8UC3);
        ASSERT_EQ(read.size(), expected.size());
        EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
    }
}

// Why a file gives no picture, in one reason for each: its size or its
// content; and the decoder's own words for a damaged one it reads.
TEST(readpicture, sayswhyorwarnsofdamage)
{
    testhelpers::tempfolder sandbox;
    const struct {
        const char* what;
        std::string bytes;
        const char* problem;  // empty: the picture is read
        const char* warning;
    } cases[] = {
        {"a whole JPEG", encode(".jpg", platepicture()), "", ""},
        {"a JPEG cut short", truncatedjpeg(platepicture()), "", "the picture is damaged: Premature end of JPEG file"},
        {"a JPEG with damaged entropy data", damagedjpeg(platepicture()), "",
         "the picture is damaged: Corrupt JPEG data: bad Huffman code"},
        // Refused from the header: no pixels are made.
        {"a JPEG claiming 17000 x 16000 pixels", claimingjpeg(17000, 16000),
         "too large: 17000 x 16000 pixels, at most 2^28", ""},
        {"a JPEG claiming 16385 x 16385 pixels", claimingjpeg(16385, 16385),
         "too large: 16385 x 16385 pixels, at most 2^28", ""},
        {"a PNG claiming 100000 x 100000 pixels", claimingpng(100000, 100000),
         "too large: 100000 x 100000 pixels, at most 2^28", ""},
        {"a PNG cut in half", cut(encode(".png", platepicture()), 0.5), "not a picture that can be read", ""},
        {"text", "not a picture\n", "not a picture that can be read", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testhelpers::writebytes(sandbox.file("picture"), c.bytes);
        const platefind::loadedpicture read = platefind::readpicturefile(sandbox.file("picture"));
        EXPECT_EQ(read.pixels.empty(), *c.problem != '\0');
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.warning, c.warning);
    }
}

// An engine's run on a damaged photo keeps the plates of the part that was
// decoded (the plate lies in its upper third, the file is cut after three
// fifths) and carries the warning; one too large says so, also in memory.
TEST(readpicture, therunkeepstheplatesofadamagedphotoandsayswhy)
{
    testhelpers::tempfolder sandbox;
    const std::string jpeg = encode(".jpg", testhelpers::drawcar({640, 480}, {{{320, 110}, {150, 32}, 0.0f}}));
    testhelpers::writebytes(sandbox.file("cut.jpg"), jpeg.substr(0, jpeg.size() * 3 / 5));
    testhelpers::writebytes(sandbox.file("huge.jpg"), claimingjpeg(17000, 16000));
    // Only the header is looked at: the size is refused before a pixel is read.
    uchar pixel = 0;
    const cv::Mat claimed(16000, 17000, CV_8UC1, &pixel);
    for (const platefind::engine& e : platefind::engines()) {
        SCOPED_TRACE(e.name);
        const platefind::enginerun cut = platefind::runengine(e, sandbox.file("cut.jpg"));
        EXPECT_EQ(cut.result, platefind::outcome::found) << cut.error;
        EXPECT_FALSE(cut.plates.empty());
        EXPECT_EQ(cut.warning, "the picture is damaged: Premature end of JPEG file");
        for (const platefind::enginerun& huge : {platefind::runengine(e, sandbox.file("huge.jpg")),
                                                 platefind::runengine(e, claimed)}) {
            EXPECT_EQ(huge.result, platefind::outcome::unreadable);
            EXPECT_EQ(huge.error, "too large: 17000 x 16000 pixels, at most 2^28");
        }
    }
}

// A thread of the calling program writes lines to standard error while the
// engines read broken JPEGs (whose decoder has warnings to give): every line
// arrives, and the image library's log level and allocator stay the
// program's.
TEST(readpicture, touchesnothingofthecallingprogram)
{
    testhelpers::tempfolder sandbox;
    const std::string picture = sandbox.file("cut.jpg");
    testhelpers::writebytes(picture, truncatedjpeg(platepicture()));
    const std::string errors = sandbox.file("stderr.txt");
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);

    const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
    cv::MatAllocator* const allocator = cv::Mat::getDefaultAllocator();
    std::atomic<bool> reading{true};
    std::atomic<int> lines{0}, changes{0};
    std::thread writer([&] {
        while (reading || lines < 1000) {
            const std::string line = "line " + std::to_string(lines) + "\n";
            if (::write(STDERR_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
                ++lines;
            changes += cv::utils::logging::getLogLevel() != level || cv::Mat::getDefaultAllocator() != allocator;
        }
    });
    int results = 0;
    for (int call = 0; call < 100; ++call)
        for (const engine& e : engines)
            results += testhelpers::loadengine(testhelpers::builtfile(e.library))(picture.c_str(), sandbox.prefix().c_str());
    reading = false;
    writer.join();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    EXPECT_EQ(results, 100 * static_cast<int>(std::size(engines)));
    const std::string written = testhelpers::readbytes(errors);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), lines.load());
    EXPECT_EQ(written.find("JPEG"), std::string::npos) << "the decoder's warnings were printed";
    EXPECT_EQ(changes.load(), 0);
}

}  // namespace
