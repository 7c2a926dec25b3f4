#include "platefind/tool.h"

#include "common/enginecommon.h"
#include "platefindv1/stages.h"
#include "platefindv2/stages.h"
#include "platefindv3/stages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace platefindtool {
namespace {

const char* const overviewname = "overview.jpg";

// A plate as the tool reports it; variant 3's has a score too.
template <typename plate>
crop reported(const plate& p)
{
    return {p.index, p.file, p.written, p.position, std::nullopt};
}

crop reported(const platefindv3::plate& p)
{
    return {p.index, p.file, p.written, p.position, p.score};
}

// An engine's run through its internal library, so that each crop's position
// is known; the files written are those of its getlicplate. Only here are the
// library's errors caught, to be reported with their message.
template <typename plate, typename finder>
enginerun runengine(const char* name, finder findplates, const std::string& picture, const std::string& folder,
                    bool& unreadable)
{
    enginerun run;
    run.engine = name;
    std::vector<plate> plates;
    // The engines rely on invalid operations and divisions by zero being masked.
    const int trapped = fegetexcept();
    fedisableexcept(FE_INVALID | FE_DIVBYZERO);
    const auto start = std::chrono::steady_clock::now();
    try {
        run.result = findplates(picture, folder, plates);
    } catch (const std::exception& failure) {
        run.result = -1;
        run.error = std::string("the engine failed: ") + failure.what();
    } catch (...) {
        run.result = -1;
        run.error = "the engine failed";
    }
    run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    feenableexcept(trapped);

    for (const plate& p : plates) {
        run.crops.push_back(reported(p));
        if (!p.written && run.error.empty())
            run.error = "cannot write the crop file " + p.file;
    }
    // Library errors and crops not written are told above; a -1 without
    // either means that the engine could not decode the picture.
    unreadable = run.result != 1 && run.error.empty();
    return run;
}

enginerun runv1(const std::string& picture, const std::string& folder, bool& unreadable)
{
    return runengine<platefindv1::plate>(
        "v1", [](const std::string& p, const std::string& f, std::vector<platefindv1::plate>& plates) {
            return platefindv1::findplates(p, f, plates);
        },
        picture, folder, unreadable);
}

enginerun runv2(const std::string& picture, const std::string& folder, bool& unreadable)
{
    return runengine<platefindv2::plate>("v2", platefindv2::findplates, picture, folder, unreadable);
}

enginerun runv3(const std::string& picture, const std::string& folder, bool& unreadable)
{
    return runengine<platefindv3::plate>("v3", platefindv3::findplates, picture, folder, unreadable);
}

// Why the file cannot be read, or nothing when it can. O_NONBLOCK: a named
// pipe must not hold the worker up here.
std::string openerror(const std::string& picture)
{
    const int fd = ::open(picture.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat info {};
    const int statted = ::fstat(fd, &info);
    ::close(fd);
    if (statted == 0 && S_ISDIR(info.st_mode))
        return "is a folder";
    if (statted == 0 && !S_ISREG(info.st_mode))
        return "is not a regular file";
    return "";
}

// Crops of an earlier run would pass for this run's. Links are removed
// themselves, never what they point to.
void removecrops(const std::string& folder, const char* prefix)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.rfind(prefix, 0) == 0 && !it->is_directory(ignored))
            fs::remove(it->path(), ignored);
    }
}

std::string writeoverview(const std::string& picture, const std::string& folder, const std::vector<enginerun>& runs)
{
    const cv::Mat source = platefind::readpicture(picture);
    const std::string file = (fs::path(folder) / overviewname).string();
    if (source.empty() || !platefind::writecrop(file, drawoverview(source, runs)))
        return "cannot write " + file;
    return "";
}

}  // namespace

const std::vector<engine>& engines()
{
    static const std::vector<engine> all = {
        {"v1", "licplate_v1_", cv::Scalar(0, 160, 255), runv1},  // orange
        {"v2", "licplate_v2_", cv::Scalar(255, 200, 0), runv2},  // light blue
        {"v3", "licplate_v3_", cv::Scalar(0, 200, 0), runv3},    // green
    };
    return all;
}

const engine* findengine(const std::string& name)
{
    for (const engine& e : engines())
        if (name == e.name)
            return &e;
    return nullptr;
}

picturerun failedrun(const std::vector<std::string>& engines, const std::string& reason)
{
    picturerun run;
    run.error = reason;
    for (const std::string& name : engines)
        run.runs.push_back({name, -1, 0.0, reason, {}});
    return run;
}

picturerun runpicture(const options& settings, const std::string& picture, const std::string& folder)
{
    std::string error = openerror(picture);
    std::error_code made;
    bool madehere = false;
    if (error.empty()) {
        madehere = fs::create_directory(folder, made);
        if (made || !fs::is_directory(folder, made))
            error = "cannot make the folder " + folder + ": " + (made ? made.message() : "a file is in the way");
    }
    if (!error.empty())
        return failedrun(settings.engines, error);

    for (const std::string& name : settings.engines)
        removecrops(folder, findengine(name)->prefix);
    picturerun run;
    for (const std::string& name : settings.engines) {
        bool unreadable = false;
        run.runs.push_back(findengine(name)->run(picture, folder + "/", unreadable));
        if (unreadable) {
            // Nothing half-written: the folder goes again (it is empty).
            if (madehere)
                fs::remove(folder, made);
            return failedrun(settings.engines, "not a picture that can be read");
        }
    }
    if (settings.overview)
        run.error = writeoverview(picture, folder, run.runs);
    return run;
}

void printfailures(std::FILE* out, const std::string& picture, const picturerun& run)
{
    if (!run.error.empty())
        std::fprintf(out, "platefind: %s: %s\n", picture.c_str(), run.error.c_str());
    for (const enginerun& e : run.runs)
        if (!e.error.empty() && e.error != run.error)
            std::fprintf(out, "platefind: %s: %s: %s\n", picture.c_str(), e.engine.c_str(), e.error.c_str());
}

}  // namespace platefindtool
