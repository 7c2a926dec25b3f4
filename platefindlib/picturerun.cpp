/*
 * Takes one picture through the engines in the order given and prepares the folder their files go
 * to. The picture is checked before the folder is made, earlier files go before the first engine
 * runs, and the overview comes last because it draws the plates of all the runs. Problems travel
 * as text in the result, for the picture as a whole or for one engine, and the functions at the
 * end turn them into a verdict and message lines.
 */
#include "platefindlib/picturerun.h"

#include "common/enginecommon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace platefind {
namespace {

const char* const overviewname = "overview.jpg";

// The files of the folder whose names begin with prefix. Links are removed
// themselves, never what they point to.
void removefiles(const std::string& folder, const std::string& prefix)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A separate code, so that one file that cannot be removed does not end the loop. A
        // folder, or a link to one, stays, because is_directory follows links.
        std::error_code ignored;
        if (name.rfind(prefix, 0) == 0 && !it->is_directory(ignored))
            fs::remove(it->path(), ignored);
    }
}

// Crops of an earlier run would pass for this run's.
void removeearlierfiles(const std::string& folder, const std::vector<const engine*>& engines)
{
    for (const engine* which : engines)
        removecrops(folder, *which);
    removefiles(folder, std::string(".") + overviewname + ".");
}

// Returns the reason for a failure, empty when the overview was written. runpicture stores it as
// the run's error, so a lost overview makes failed() true while the engines' results are kept.
std::string writeoverview(const std::string& picture, const std::string& folder, const std::vector<enginerun>& runs)
{
    const cv::Mat source = readpicture(picture);
    if (source.empty())
        return "cannot read the picture again for its overview";
    const std::string file = (fs::path(folder) / overviewname).string();
    if (!writecrop(file, drawoverview(source, runs)))
        return "cannot write " + file + ": " + std::strerror(errno);
    return "";
}

}  // namespace

// A run killed while it wrote a file leaves the hidden file it was writing
// (see writecrop), which nothing else would ever remove.
void removecrops(const std::string& folder, const engine& which)
{
    removefiles(folder, which.prefix);
    removefiles(folder, std::string(".") + which.prefix);
}

picturerun failedrun(const std::vector<const engine*>& engines, const std::string& reason)
{
    picturerun run;
    run.error = reason;
    for (const engine* which : engines)
        run.runs.push_back({which, outcome::failed, reason, {}, 0.0});
    return run;
}

picturerun runpicture(const std::vector<const engine*>& engines, bool overview, const std::string& picture,
                      const std::string& folder, const runoptions& options)
{
    std::string error = fileproblem(picture);
    std::error_code made;
    bool madehere = false;
    const bool writes = options.crops || overview;
    if (error.empty() && writes) {
        // create_directory returns false without an error for a folder that is already there, so
        // madehere is true only for one made by this call. It makes a single level: the parent
        // must exist.
        madehere = fs::create_directory(folder, made);
        if (made || !fs::is_directory(folder, made))
            error = "cannot make the folder " + folder + ": " + (made ? made.message() : "a file is in the way");
    }
    if (!error.empty())
        return failedrun(engines, error);

    // With crops switched off but an overview asked for, the engines' earlier crops still go.
    if (writes)
        removeearlierfiles(folder, engines);
    picturerun run;
    for (const engine* which : engines) {
        run.runs.push_back(runengine(*which, picture, options.crops ? folder : std::string(), options));
        // One engine that cannot read the picture ends the run for all: the results gathered so
        // far are dropped and every engine gets the same reason.
        if (run.runs.back().result == outcome::unreadable) {
            // Nothing half-written: the folder goes again (it is empty).
            if (madehere)
                fs::remove(folder, made);
            return failedrun(engines, run.runs.back().error);
        }
    }
    if (overview)
        run.error = writeoverview(picture, folder, run.runs);
    return run;
}

bool failed(const picturerun& run)
{
    return !run.error.empty() ||
           std::any_of(run.runs.begin(), run.runs.end(), [](const enginerun& e) { return e.result != outcome::found; });
}

std::vector<std::string> failures(const std::string& picture, const picturerun& run)
{
    std::vector<std::string> lines;
    if (!run.error.empty())
        lines.push_back(picture + ": " + run.error);
    // failedrun gives each run the picture's own reason, so with three engines this comparison
    // leaves one line instead of four.
    for (const enginerun& e : run.runs)
        if (!e.error.empty() && e.error != run.error)
            lines.push_back(picture + ": " + e.which->name + ": " + e.error);
    return lines;
}

std::vector<std::string> warnings(const std::string& picture, const picturerun& run)
{
    std::vector<std::string> lines;
    for (const enginerun& e : run.runs) {
        const std::string line = picture + ": warning: " + e.warning;
        // The line does not name the engine, so two engines with the same warning about a picture
        // give one line.
        if (!e.warning.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    return lines;
}

}  // namespace platefind
