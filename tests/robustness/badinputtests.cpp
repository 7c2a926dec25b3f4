// Bad pictures and hostile folders handed to each engine through
// getlicplate: each gives its result, prints nothing, writes nothing outside
// the results folder and leaves only whole crop files in it.
#include "common/enginecommon.h"
#include "tests/robustness/robustness.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;
using namespace robustness;

namespace {

enum class crops { none, some, any };

constexpr long allowance = 64 * 1024;  // KiB of peak resident memory; a refused picture's pixels would be gigabytes

// One thing handed in as the picture: how to make it in a sandbox folder
// (returning the path given to the engine), and what each engine must do.
struct picturecase {
    const char* what;
    std::function<std::string(const testhelpers::tempfolder&)> make;
    int result[3];  // v1, v2, v3
    crops expected[3];
};

std::string placed(const testhelpers::tempfolder& sandbox, const std::string& name, const std::string& bytes)
{
    testhelpers::writebytes(sandbox.file(name), bytes);
    return sandbox.file(name);
}

std::string jpegofplate()
{
    return encode(".jpg", platepicture(), {cv::IMWRITE_JPEG_QUALITY, 95});
}

// The plate-less scene squeezed into a line of pixels.
cv::Mat stripe(cv::Size size)
{
    cv::Mat line;
    cv::resize(emptypicture(), line, size, 0, 0, cv::INTER_AREA);
    return line;
}

const picturecase picturecases[] = {
    // Nothing a reader can decode: -1 and no file, as for a missing picture.
    {"a missing file", [](const testhelpers::tempfolder& s) { return s.file("none.jpg"); }, {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"an empty file", [](const testhelpers::tempfolder& s) { return placed(s, "empty.jpg", ""); }, {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a text file named .jpg",
     [](const testhelpers::tempfolder& s) { return placed(s, "notes.jpg", "Auto number 123 ABC\n"); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a folder",
     [](const testhelpers::tempfolder& s) { fs::create_directory(s.file("pictures.jpg")); return s.file("pictures.jpg"); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    // A named pipe nobody writes to would block the reader for ever.
    {"a named pipe",
     [](const testhelpers::tempfolder& s) { ::mkfifo(s.file("pipe.jpg").c_str(), 0600); return s.file("pipe.jpg"); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"an empty path", [](const testhelpers::tempfolder&) { return std::string(); }, {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a path longer than the system takes",
     [](const testhelpers::tempfolder& s) { return s.file(std::string(5000, 'a') + ".jpg"); }, {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a device that never ends", [](const testhelpers::tempfolder&) { return std::string("/dev/zero"); }, {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    // The image library refuses more than 2^30 pixels from the header alone,
    // the engines more than 2^28 before the pixels are written.
    {"a PNG claiming 100000 x 100000 pixels",
     [](const testhelpers::tempfolder& s) { return placed(s, "huge.png", claimingpng(100000, 100000)); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a JPEG claiming 16385 x 16385 pixels",
     [](const testhelpers::tempfolder& s) { return placed(s, "huge.jpg", claimingjpeg(16385, 16385)); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},

    // Formats photos are not kept in are not read: the image library's
    // decoders for them trust their headers too far.
    {"a DICOM file",
     [](const testhelpers::tempfolder& s) { return placed(s, "scan.dcm", std::string(128, '\0') + "DICM" + std::string(64, '\xFF')); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},
    {"a PPM picture", [](const testhelpers::tempfolder& s) { return placed(s, "car.ppm", encode(".ppm", platepicture())); },
     {-1, -1, -1}, {crops::none, crops::none, crops::none}},

    // Damaged JPEGs: the decoder fills what it cannot decode and the picture
    // is read, so the run completes (1) on whatever pixels came out.
    {"a truncated JPEG",
     [](const testhelpers::tempfolder& s) { return placed(s, "cut.jpg", truncatedjpeg(platepicture())); },
     {1, 1, 1}, {crops::any, crops::any, crops::any}},
    {"a JPEG with damaged entropy data", [](const testhelpers::tempfolder& s) { return placed(s, "damaged.jpg", damagedjpeg(platepicture())); },
     {1, 1, 1}, {crops::any, crops::any, crops::any}},

    // Degenerate sizes read fine and hold no plate: 1, nothing written.
    {"a 1 x 1 picture",
     [](const testhelpers::tempfolder& s) { return placed(s, "dot.png", encode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120)))); },
     {1, 1, 1}, {crops::none, crops::none, crops::none}},
    {"a 1 x 5000 picture", [](const testhelpers::tempfolder& s) { return placed(s, "column.png", encode(".png", stripe({1, 5000}))); },
     {1, 1, 1}, {crops::none, crops::none, crops::none}},
    {"a 5000 x 1 picture", [](const testhelpers::tempfolder& s) { return placed(s, "row.png", encode(".png", stripe({5000, 1}))); },
     {1, 1, 1}, {crops::none, crops::none, crops::none}},

    // The formats photos are kept in, and other layouts, which are converted
    // to 8-bit colour on reading: the plate is found.
    {"a TIFF picture", [](const testhelpers::tempfolder& s) { return placed(s, "car.tiff", encode(".tiff", platepicture())); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a BMP picture", [](const testhelpers::tempfolder& s) { return placed(s, "car.bmp", encode(".bmp", platepicture())); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a WebP picture",
     [](const testhelpers::tempfolder& s) { return placed(s, "car.webp", encode(".webp", platepicture(), {cv::IMWRITE_WEBP_QUALITY, 101})); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a grey JPEG", [](const testhelpers::tempfolder& s) { return placed(s, "grey.jpg", encode(".jpg", withlayout(CV_8UC1, platepicture()))); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a 16-bit PNG", [](const testhelpers::tempfolder& s) { return placed(s, "deep.png", encode(".png", withlayout(CV_16UC3, platepicture()))); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a PNG with an alpha channel",
     [](const testhelpers::tempfolder& s) { return placed(s, "alpha.png", encode(".png", withlayout(CV_8UC4, platepicture()))); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a CMYK JPEG", [](const testhelpers::tempfolder& s) { return placed(s, "cmyk.jpg", cmykjpeg(platepicture())); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    // Read the way it is shown, turned upright (see the orientation test).
    {"a photo with an orientation tag",
     [](const testhelpers::tempfolder& s) { return placed(s, "oriented.jpg", orientedjpeg(platepicture())); },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
    {"a path with spaces and non-ASCII letters",
     [](const testhelpers::tempfolder& s) {
         fs::create_directory(s.file("pildid ja fotod"));
         return placed(s, "pildid ja fotod/auto pilt \xC3\xA4\xC3\xB5\xC3\xB6\xC3\xBC.jpg", jpegofplate());
     },
     {1, 1, 1}, {crops::some, crops::some, crops::some}},
};

// The checks every run must pass: its result, silence, nothing changed
// outside the results folder, only whole crops inside it.
void checkrun(const engine& e, const std::string& picture, const testhelpers::tempfolder& sandbox,
              const std::string& results, int result, crops expected)
{
    // Only a results folder that is one may change; a missing one must stay
    // missing, a file in its place must stay as it is.
    const bool isfolder = fs::is_directory(results);
    const std::string relative = isfolder ? fs::relative(results, sandbox.path()).string() : std::string();
    const treerecord before = recordtree(sandbox.path());
    const run made = runengine(e, picture, results + "/");
    EXPECT_EQ(made.result, result);
    EXPECT_EQ(made.printed, "");
    EXPECT_EQ(changes(before, recordtree(sandbox.path()), relative), std::vector<std::string>{});
    if (!isfolder)
        return;
    EXPECT_EQ(badcrops(results, e), std::vector<std::string>{});
    const std::size_t found = cropfiles(results, e).size();
    if (expected == crops::none) {
        EXPECT_EQ(found, 0u);
    } else if (expected == crops::some) {
        EXPECT_GT(found, 0u);
    }
}

TEST(badpictures, eachgivesitsresultquietlyandleavesonlywholecrops)
{
    for (std::size_t i = 0; i < std::size(engines); ++i) {
        for (const picturecase& c : picturecases) {
            SCOPED_TRACE(std::string(engines[i].name) + ": " + c.what);
            testhelpers::tempfolder sandbox;
            const std::string picture = c.make(sandbox);
            fs::create_directory(sandbox.file("tulemused \xC3\xB5"));
            checkrun(engines[i], picture, sandbox, sandbox.file("tulemused \xC3\xB5"), c.result[i], c.expected[i]);
        }
    }
}

// The oriented photo is read the way it is shown: upright, at the upright
// size, and variant 2's crop of its level plate is wider than high (of the
// stored pixels, with the plate on end, it would be higher than wide).
TEST(badpictures, theorientationtagturnsthepictureupright)
{
    testhelpers::tempfolder sandbox;
    const std::string picture = placed(sandbox, "oriented.jpg", orientedjpeg(platepicture()));
    const cv::Mat read = platefind::readpicture(picture);
    ASSERT_EQ(read.size(), platepicture().size());
    EXPECT_LT(cv::norm(read, platepicture(), cv::NORM_L1) / static_cast<double>(read.total() * 3), 3.0)
        << "mean difference per channel in grey levels";

    EXPECT_EQ(runengine(engines[1], picture, sandbox.prefix()).result, 1);
    const cv::Mat crop = cv::imread(sandbox.file("licplate_v2_0.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(crop.empty());
    EXPECT_GT(crop.cols, crop.rows);
}

// Huge claimed sizes are refused before the pixels are written: the run
// allocates no memory for them (peak memory stays where it was). The claims
// just above each limit, and far above: 2^30 pixels is the most the image
// library takes, 2^28 the most the engines take.
TEST(badpictures, ahugeclaimedsizeisrefusedwithoutallocating)
{
    testhelpers::tempfolder sandbox;
    const std::string claims[] = {
        placed(sandbox, "huge.png", claimingpng(100000, 100000)),
        placed(sandbox, "justover.png", claimingpng(32768, 32769)),
        placed(sandbox, "huge.jpg", claimingjpeg(65000, 65000)),
        placed(sandbox, "justover.jpg", claimingjpeg(16385, 16385)),
        placed(sandbox, "long.jpg", claimingjpeg(16385, 61440)),  // what the fuzzer found: 1.0 * 2^30
    };
    for (const std::string& picture : claims) {
        SCOPED_TRACE(picture);
        cv::Mat read;
        EXPECT_NO_THROW(read = platefind::readpicture(picture));
        EXPECT_TRUE(read.empty());
    }
    for (const engine& e : engines) {
        for (const std::string& picture : claims) {
            SCOPED_TRACE(std::string(e.name) + ": " + picture);
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            EXPECT_EQ(runengine(e, picture, sandbox.prefix()).result, -1);
            ::getrusage(RUSAGE_SELF, &after);
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, allowance);
        }
    }
}

// Every input the fuzzer found that made a run allocate gigabytes (kept in
// its corpus) is now refused without.
TEST(badpictures, whatthefuzzerfoundisrefusedwithoutallocating)
{
    testhelpers::tempfolder sandbox;
    int found = 0;
    for (const auto& entry : fs::directory_iterator(PLATEVIEW_FUZZCORPUS)) {
        if (entry.path().filename().string().rfind("found-", 0) != 0)
            continue;
        ++found;
        for (const engine& e : engines) {
            SCOPED_TRACE(std::string(e.name) + ": " + entry.path().string());
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            EXPECT_EQ(runengine(e, entry.path().string(), sandbox.prefix()).result, -1);
            ::getrusage(RUSAGE_SELF, &after);
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, allowance);
        }
    }
    EXPECT_GT(found, 0) << "no found- inputs in " << PLATEVIEW_FUZZCORPUS;
}

// Just below the engines' limit a claimed size is read (the decoder fills in
// the missing data) and the run completes.
TEST(badpictures, aclaimedsizejustbelowthelimitisread)
{
    testhelpers::tempfolder sandbox;
    const std::string picture = placed(sandbox, "justbelow.jpg", claimingjpeg(16384, 16384));
    const cv::Mat read = platefind::readpicture(picture);
    EXPECT_EQ(read.size(), cv::Size(16384, 16384));
}

// Results folders that cannot take a crop. With a plate in the picture a
// crop is to be written, so the run reports -1 (it could not be written);
// without one nothing is to be written and the run completes with 1.
struct foldercase {
    const char* what;
    std::function<void(const std::string&)> make;  // makes the results folder's path into this
    bool plate;
    int result;
};

const foldercase foldercases[] = {
    {"a folder that does not exist", [](const std::string&) {}, true, -1},
    {"a folder that does not exist, nothing found", [](const std::string&) {}, false, 1},
    {"a file in place of the folder", [](const std::string& p) { testhelpers::writebytes(p, "not a folder"); }, true, -1},
    {"a read-only folder", [](const std::string& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); },
     true, -1},
    {"a read-only folder, nothing found",
     [](const std::string& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); }, false, 1},
};

TEST(badfolders, acropthatcannotbewrittengivesminusoneandnofile)
{
    for (const engine& e : engines) {
        for (const foldercase& c : foldercases) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            testhelpers::tempfolder sandbox;
            const std::string picture = placed(sandbox, "car.jpg", encode(".jpg", c.plate ? platepicture() : emptypicture()));
            const std::string results = sandbox.file("results");
            c.make(results);
            withoutoverride asauser;
            checkrun(e, picture, sandbox, results, c.result, crops::none);
        }
    }
}

}  // namespace
