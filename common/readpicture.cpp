#include "common/enginecommon.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace platefind {
namespace {

// The most pixels a picture may have. The image library alone takes up to
// 2^30, and a JPEG of a few kilobytes whose header claims that many is decoded
// whole (the missing data filled in): 3 GB of pixels, on which a run then needs
// some 7 GB and a quarter of a minute. 2^28 (268 million) is more than any
// camera's photo holds; a 200-megapixel phone photo is 16320 x 12240.
constexpr std::size_t largestpicture = std::size_t{1} << 28;  // pixels

// The image codecs report damaged files on standard error themselves (libjpeg
// writes "Premature end of JPEG file" straight to it), beyond OpenCV's own
// logging. An engine prints nothing, so while a picture is read the process's
// standard error points at /dev/null and OpenCV's log level is silent.
// Process-wide state, hence one reader at a time.
class quietreading {
public:
    quietreading()
        : lock_(mutex()),
          level_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT))
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~quietreading()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        cv::utils::logging::setLogLevel(level_);
    }
    quietreading(const quietreading&) = delete;
    quietreading& operator=(const quietreading&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    cv::utils::logging::LogLevel level_;
    int saved_ = -1;
};

struct toolarge {};

// While one lives, the image library's pictures are allocated by it: one of
// more than largestpicture pixels, made by the reading thread, is refused
// before a byte of it is written; all others come from the library's own
// allocator (which also frees them). Process-wide, so used only by the one
// reader at a time.
class boundedpictures : public cv::MatAllocator {
public:
    boundedpictures() : previous_(cv::Mat::getDefaultAllocator()), reader_(std::this_thread::get_id())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~boundedpictures() override { cv::Mat::setDefaultAllocator(previous_); }
    boundedpictures(const boundedpictures&) = delete;
    boundedpictures& operator=(const boundedpictures&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        std::size_t pixels = 1;
        for (int i = 0; i < dims; ++i)
            pixels *= static_cast<std::size_t>(sizes[i]);
        if (pixels > largestpicture && std::this_thread::get_id() == reader_)
            throw toolarge{};
        return previous_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return previous_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { previous_->deallocate(data); }

private:
    cv::MatAllocator* previous_;
    std::thread::id reader_;
};

// The formats photos are kept in, by the first bytes of their files. Only
// these go to the reader: a folder would fail in it, a named pipe or a device
// block it or never end, and its other decoders trust their headers too far
// (a DICOM file of 4 KB made it allocate 3 GB).
struct signature {
    std::size_t offset;
    const char* bytes;
    std::size_t length;
};
const signature photoformats[][2] = {
    {{0, "\xFF\xD8\xFF", 3}, {}},         // JPEG
    {{0, "\x89PNG\r\n\x1A\n", 8}, {}},    // PNG
    {{0, "II*\0", 4}, {}},                // TIFF, little-endian
    {{0, "MM\0*", 4}, {}},                // TIFF, big-endian
    {{0, "BM", 2}, {}},                   // BMP
    {{0, "RIFF", 4}, {8, "WEBP", 4}},     // WebP
};
constexpr std::size_t headerbytes = 12;

bool isphotofile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char header[headerbytes] = {};
    const ssize_t got = ::read(file, header, sizeof header);
    ::close(file);
    const auto matches = [&](const signature& part) {
        return part.length == 0 || (got >= 0 && part.offset + part.length <= static_cast<std::size_t>(got) &&
                                    std::memcmp(header + part.offset, part.bytes, part.length) == 0);
    };
    for (const auto& format : photoformats)
        if (matches(format[0]) && matches(format[1]))
            return true;
    return false;
}

}  // namespace

cv::Mat readpicture(const std::string& path)
{
    if (!isphotofile(path))
        return {};
    cv::Mat picture;
    try {
        const quietreading quiet;
        const boundedpictures bounded;
        picture = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const toolarge&) {
        return {};
    } catch (const cv::Exception&) {
        // The library's own size limit throws rather than failing the read.
        return {};
    }
    if (picture.empty() || picture.total() == 0)
        return {};
    return picture;
}

}  // namespace platefind
