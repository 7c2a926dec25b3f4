/*
 * Runs one engine on one picture, from a file or from memory: load, find, read the texts, filter
 * by the thresholds, then write the crop files if a folder is given. Both public overloads go
 * through one template, where the type of the source picks the loader. Errors do not leave as
 * exceptions but as an outcome and a message in the returned run, which starts as failed and
 * becomes found only once the filtering is done.
 */
#include "platefindlib/enginerun.h"

#include "common/enginebinding.h"
#include "common/enginecommon.h"
#include "platefindlib/readplates.h"

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace platefind {
namespace {

// Why an in-memory picture cannot be searched, or nothing when it can.
std::string pictureproblem(const cv::Mat& picture)
{
    if (picture.empty())
        return "the picture has no pixels";
    if (picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3 && picture.channels() != 4))
        return "the picture is not 8-bit grey, BGR or BGRA";
    // total() counts pixels, not bytes, so the limit is the same for grey and colour pictures.
    if (picture.total() > largestpicture)
        return toolarge(static_cast<std::uint64_t>(picture.cols), static_cast<std::uint64_t>(picture.rows));
    return "";
}

cv::Mat asbgr(const cv::Mat& picture)
{
    // Copying a cv::Mat shares its pixels, so a BGR picture is still the caller's own memory here,
    // and writing to it would change the caller's picture.
    if (picture.channels() == 3)
        return picture;
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, picture.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    return bgr;
}

// Whether a plate passes the thresholds of the options.
bool kept(const plate& p, const runoptions& options)
{
    // A plate without a score passes this test, whereas an absent reading fails the confidence
    // test below, even at a minconfidence of 0.
    if (options.minscore && p.score && *p.score < *options.minscore)
        return false;
    if (options.minconfidence)
        return p.reading && !p.reading->text.empty() && p.reading->confidence >= *options.minconfidence;
    return true;
}

void writecrops(enginerun& found, const engine& which, const std::string& folder)
{
    // A failure does not stop the loop: the remaining crops are still tried. The first failure
    // changes the result, so later ones leave its message in place.
    for (plate& p : found.plates) {
        // Appending an empty path adds the trailing separator, so "out" becomes "out/" before the
        // file name is joined to it.
        p.file = cropfilename((std::filesystem::path(folder) / "").string(), which.prefix, p.number);
        p.written = writecrop(p.file, p.crop);
        if (!p.written && found.result == outcome::found) {
            found.result = outcome::notwritten;
            found.error = "cannot write the crop file " + p.file + ": " + std::strerror(errno);
        }
    }
}

// Loads, finds, reads the texts and writes, with the errors of the
// libraries caught and told.
template <typename Picture>
enginerun loadandfind(const engine& which, const Picture& source, const std::string& folder,
                      const runoptions& options)
{
    enginerun found;
    found.which = &which;
    // Declared outside the try block so that it lasts until the function returns, the writing of
    // the crops included.
    const maskedtraps masked;  // the engines' own floating-point setting
    const auto start = std::chrono::steady_clock::now();
    try {
        const loadedpicture picture = loadpicture(source);
        // This return comes before the time is taken, so an unreadable picture keeps milliseconds
        // at 0.
        if (picture.pixels.empty()) {
            found.result = outcome::unreadable;
            found.error = picture.problem;
            return found;
        }
        found.warning = picture.warning;
        found.plates = which.findplates(picture.pixels, options.second);
        if (options.read)
            readplates(picture.pixels, found.plates, options.region);
        // Filtering follows the reading because kept() needs the confidences, and precedes the
        // writing so that dropped plates get no file. Numbers are not reassigned: dropping plate 2
        // of 1, 2, 3 leaves 1 and 3.
        found.plates.erase(std::remove_if(found.plates.begin(), found.plates.end(),
                                          [&](const plate& p) { return !kept(p, options); }),
                           found.plates.end());
        found.result = outcome::found;
    } catch (const std::exception& failure) {
        found.error = std::string("the engine failed: ") + failure.what();
    } catch (...) {
        found.error = "the engine failed";
    }
    // Taken before the crops are written, so disk output does not count; a run that threw gets its
    // time too.
    found.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (found.result == outcome::found && !folder.empty())
        writecrops(found, which, folder);
    return found;
}

}  // namespace

// O_NONBLOCK: a named pipe must not hold the caller up here.
std::string fileproblem(const std::string& picture)
{
    const int fd = ::open(picture.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat info {};
    const int statted = ::fstat(fd, &info);
    ::close(fd);
    // A folder opens for reading without an error, so it takes fstat to tell it from a file. If
    // fstat itself fails, no problem is reported.
    if (statted == 0 && S_ISDIR(info.st_mode))
        return "is a folder";
    if (statted == 0 && !S_ISREG(info.st_mode))
        return "is not a regular file";
    return "";
}

int entryresult(outcome result)
{
    return result == outcome::found ? 1 : -1;
}

loadedpicture loadpicture(const std::string& picture)
{
    loadedpicture read = readpicturefile(picture);
    // The file is examined only after the reader gave no pixels. A reason found here replaces the
    // reader's, which otherwise stands.
    if (read.pixels.empty())
        if (std::string problem = fileproblem(picture); !problem.empty())
            read.problem = problem;
    return read;
}

loadedpicture loadpicture(const cv::Mat& picture)
{
    loadedpicture loaded;
    loaded.problem = pictureproblem(picture);
    if (loaded.problem.empty())
        loaded.pixels = asbgr(picture);
    return loaded;
}

enginerun runengine(const engine& which, const std::string& picture, const std::string& folder,
                    const runoptions& options)
{
    return loadandfind(which, picture, folder, options);
}

enginerun runengine(const engine& which, const cv::Mat& picture, const std::string& folder, const runoptions& options)
{
    return loadandfind(which, picture, folder, options);
}

}  // namespace platefind
