#include "common/enginecommon.h"
#include "common/moveall.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace platefind {
namespace {

// A fresh file beside `name`, hidden and without the crop prefix at the start
// of its name, so that nobody takes it for a crop while it is written.
int createtemporary(const std::string& name, std::string& temporary)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = name.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream path;
        path << name.substr(0, cut) << '.' << name.substr(cut) << '.' << ::getpid() << '.' << counter++;
        temporary = path.str();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

std::string cropfilename(const std::string& folder, const char* prefix, std::size_t index)
{
    std::ostringstream name;
    name << folder << prefix << index << ".jpg";
    return name.str();
}

bool writecrop(const std::string& name, const cv::Mat& crop)
{
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", crop, bytes))
        return false;
    std::string temporary;
    const int fd = createtemporary(name, temporary);
    if (fd < 0)
        return false;
    const bool written = moveall(bytes.size(), [&](std::size_t offset, std::size_t left) {
        return ::write(fd, bytes.data() + offset, left);
    });
    const bool closed = ::close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), name.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace platefind
