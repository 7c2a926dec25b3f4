// Crop files are written whole or not at all: encoded in memory, written to a
// temporary file beside the crop's name and renamed over it. A link planted
// under the name is replaced, never followed; a failed write leaves neither a
// half-written crop nor its temporary file.
#include "common/enginecommon.h"
#include "tests/robustness/robustness.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using namespace robustness;

namespace {

// A crop whose JPEG is some kilobytes: noise does not compress.
cv::Mat noisycrop()
{
    cv::Mat crop(33, 144, CV_8UC1);
    cv::randu(crop, 0, 256);
    return crop;
}

std::vector<uchar> jpegbytes(const cv::Mat& crop)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", crop, bytes);
    return bytes;
}

// While it lives, no file of this process grows past `limit` bytes: a write
// beyond it fails as on a full disk (the signal that would end the process
// is ignored, so write() reports the error instead).
class filesizelimit {
public:
    explicit filesizelimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~filesizelimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    filesizelimit(const filesizelimit&) = delete;
    filesizelimit& operator=(const filesizelimit&) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

constexpr rlim_t fullafter = 512;  // bytes: less than any crop's JPEG

// Links planted under the first crop's name, pointing outside the results
// folder: at a file that must stay as it is, and at a place where no file
// may appear.
TEST(cropfiles, alinkunderacropnameisreplacednotfollowed)
{
    for (const engine& e : engines) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (dangling ? ": a link to nothing" : ": a link to a file"));
            testhelpers::tempfolder sandbox;
            const std::string picture = sandbox.file("car.png");
            testhelpers::writebytes(picture, encode(".png", platepicture()));
            fs::create_directory(sandbox.file("results"));
            const std::string target = sandbox.file(dangling ? "nothing.jpg" : "precious.txt");
            if (!dangling)
                testhelpers::writebytes(target, "keep me");
            const std::string crop = sandbox.file("results/" + std::string(e.prefix) + "0.jpg");
            fs::create_symlink(target, crop);

            EXPECT_EQ(runengine(e, picture, sandbox.prefix() + "results/").result, 1);
            EXPECT_FALSE(fs::is_symlink(crop));
            EXPECT_TRUE(fs::is_regular_file(crop));
            EXPECT_EQ(badcrops(sandbox.file("results"), e), std::vector<std::string>{});
            if (dangling) {
                EXPECT_FALSE(fs::exists(target));
            } else {
                EXPECT_EQ(testhelpers::readbytes(target), "keep me");
            }
        }
    }
}

// A disk that fills up while the crops are written: the run says -1 and the
// crops of an earlier run under the same names are still whole.
TEST(cropfiles, afulldiskkeepstheoldcropsandleavesnotemporaryfile)
{
    const std::vector<uchar> old = jpegbytes(noisycrop());
    for (const engine& e : engines) {
        SCOPED_TRACE(e.name);
        testhelpers::tempfolder sandbox;
        const std::string picture = sandbox.file("car.png");
        testhelpers::writebytes(picture, encode(".png", platepicture()));
        fs::create_directory(sandbox.file("results"));
        const std::string crop = sandbox.file("results/" + std::string(e.prefix) + "0.jpg");
        testhelpers::writebytes(crop, std::string(old.begin(), old.end()));

        int result = 0;
        {
            const testhelpers::engineentry entry = testhelpers::loadengine(testhelpers::builtfile(e.library));
            ASSERT_NE(entry, nullptr);
            filesizelimit full(fullafter);
            result = entry(picture.c_str(), (sandbox.prefix() + "results/").c_str());
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(testhelpers::listfolder(sandbox.file("results")), std::vector<std::string>{std::string(e.prefix) + "0.jpg"});
        EXPECT_EQ(testhelpers::readbytes(crop), std::string(old.begin(), old.end()));
    }
}

// writecrop itself, for each way a write can go: the result and what the
// folder then holds under the crop's name.
TEST(writecrop, writeswholeornotatall)
{
    enum class before { nothing, oldcrop, folder };
    struct row {
        const char* what;
        before there;
        bool full, readonly;
        bool written;
    };
    const row rows[] = {
        {"a new crop", before::nothing, false, false, true},
        {"an old crop replaced", before::oldcrop, false, false, true},
        {"a full disk, nothing there", before::nothing, true, false, false},
        {"a full disk, the old crop kept", before::oldcrop, true, false, false},
        {"a read-only folder", before::nothing, false, true, false},
        {"a folder under the crop's name", before::folder, false, false, false},
    };
    const cv::Mat crop = noisycrop();
    const std::vector<uchar> fresh = jpegbytes(crop);
    const std::vector<uchar> old = jpegbytes(noisycrop());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testhelpers::tempfolder folder;
        const std::string name = folder.file("licplate_v1_3.jpg");
        if (r.there == before::oldcrop)
            testhelpers::writebytes(name, std::string(old.begin(), old.end()));
        if (r.there == before::folder)
            fs::create_directory(name);
        if (r.readonly)
            fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);

        bool written = false;
        {
            withoutoverride asauser;
            filesizelimit limit(r.full ? fullafter : RLIM_INFINITY);
            written = platefind::writecrop(name, crop);
        }
        EXPECT_EQ(written, r.written);
        // Only the crop's own name is ever there: no temporary file is left.
        const std::vector<std::string> expected =
            r.written || r.there != before::nothing ? std::vector<std::string>{"licplate_v1_3.jpg"} : std::vector<std::string>{};
        EXPECT_EQ(testhelpers::listfolder(folder.path()), expected);
        if (r.written) {
            EXPECT_EQ(testhelpers::readbytes(name), std::string(fresh.begin(), fresh.end()));
        } else if (r.there == before::oldcrop) {
            EXPECT_EQ(testhelpers::readbytes(name), std::string(old.begin(), old.end()));
        } else if (r.there == before::folder) {
            EXPECT_TRUE(fs::is_directory(name));
        }
    }
}

// What tells the window that a text read in a second run belongs to a crop
// file: the file holds the bytes writecrop writes for that crop, no others.
TEST(holdscrop, onlythecropsownbytes)
{
    const cv::Mat crop = noisycrop();
    const std::vector<uchar> fresh = jpegbytes(crop);
    const std::string same(fresh.begin(), fresh.end());
    const std::vector<uchar> other = jpegbytes(noisycrop());
    struct row {
        const char* what;
        std::optional<std::string> content;  // nothing: a folder under the name
        bool held;
    };
    const row rows[] = {
        {"the crop's own file", same, true},
        {"another crop's file", std::string(other.begin(), other.end()), false},
        {"the file one byte short", same.substr(0, same.size() - 1), false},
        {"the file one byte longer", same + '\0', false},
        {"an empty file", std::string(), false},
        {"a folder under the name", std::nullopt, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testhelpers::tempfolder folder;
        const std::string name = folder.file("licplate_v1_0.jpg");
        if (r.content)
            testhelpers::writebytes(name, *r.content);
        else
            fs::create_directory(name);
        EXPECT_EQ(platefind::holdscrop(name, crop), r.held);
    }
    testhelpers::tempfolder empty;
    EXPECT_FALSE(platefind::holdscrop(empty.file("licplate_v1_0.jpg"), crop)) << "no file";
}

}  // namespace
