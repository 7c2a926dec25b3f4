/*
 * Encodes plate crops as JPEG, writes them to files and checks whether a file already holds a
 * given crop. Writing and checking share one encoding, so a match means byte equality with what a
 * write would store. A write fills a temporary file in the target's folder and renames it over the
 * target, so readers find the old file or the complete new one.
 */
#include "common/enginecommon.h"
#include "common/moveall.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platefind {
namespace {

// A fresh file beside `name`, hidden and without the crop prefix at the start
// of its name, so that nobody takes it for a crop while it is written.
int createtemporary(const std::string& name, std::string& temporary)
{
    // Process id and counter keep names apart across processes and threads: "out/a.jpg" in process
    // 42 first gives "out/.a.jpg.42.0".
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = name.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream path;
        path << name.substr(0, cut) << '.' << name.substr(cut) << '.' << ::getpid() << '.' << counter++;
        temporary = path.str();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken earns another try; after 100 of them errno is still EEXIST for
        // the caller.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

std::string cropfilename(const std::string& folder, const char* prefix, std::size_t index)
{
    // No separator is added, so `folder` must end in a slash.
    std::ostringstream name;
    name << folder << prefix << index << ".jpg";
    return name.str();
}

std::vector<uchar> cropbytes(const cv::Mat& crop)
{
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", crop, bytes))
        bytes.clear();
    return bytes;
}

bool holdscrop(const std::string& name, const cv::Mat& crop)
{
    const std::vector<uchar> bytes = cropbytes(crop);
    std::error_code error;
    if (bytes.empty() || !std::filesystem::is_regular_file(name, error))
        return false;
    // One byte more than the crop's is asked for, so that a longer file shows.
    std::vector<uchar> held(bytes.size() + 1);
    // A file that cannot be opened yields a count of 0, which never equals the non-empty encoding.
    std::ifstream file(name, std::ios::binary);
    file.read(reinterpret_cast<char*>(held.data()), static_cast<std::streamsize>(held.size()));
    return static_cast<std::size_t>(file.gcount()) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), held.begin());
}

bool writecrop(const std::string& name, const cv::Mat& crop)
{
    const std::vector<uchar> bytes = cropbytes(crop);
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    std::string temporary;
    const int fd = createtemporary(name, temporary);
    if (fd < 0)
        return false;
    const bool written = moveall(bytes.size(), [&](std::size_t offset, std::size_t left) {
        return ::write(fd, bytes.data() + offset, left);
    });
    // Saved before close, which may overwrite errno.
    int failure = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        failure = errno;
    if (written && closed) {
        if (std::rename(temporary.c_str(), name.c_str()) == 0)
            return true;
        failure = errno;
    }
    ::unlink(temporary.c_str());
    errno = failure;  // the reason, not the clean-up's
    return false;
}

}  // namespace platefind
