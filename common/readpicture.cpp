#include "common/enginecommon.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace platefind {
namespace {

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

// Only a regular file goes to the reader (a link to one is fine): a folder
// fails in it, and a named pipe or a device would block it or never end.
bool isregularfile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

cv::Mat readpicture(const std::string& path)
{
    if (!isregularfile(path))
        return {};
    cv::Mat picture;
    {
        quietreading quiet;
        picture = cv::imread(path, cv::IMREAD_COLOR);
    }
    if (picture.empty() || picture.total() == 0)
        return {};
    return picture;
}

}  // namespace platefind
