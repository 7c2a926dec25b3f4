/*
 * Finds the photos to measure and does the chores the benchmarks share: sorting photos by size,
 * emptying output folders, running another program and registering a benchmark with its folder.
 * The benchmark functions are only registered here; they run later, so what they need is copied
 * into them. A program's path should come from besideself, since runprogram does not search PATH.
 */
#include "bench/measure.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

extern char** environ;

namespace fs = std::filesystem;

namespace platebench {
namespace {

const char* const pictureextensions[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"};

struct sizeclass {
    const char* name;
    double upto;  // megapixels
};
// In rising order, each bound included in its class. The last bound is high enough to stop the
// search in folderphotos, which has no other end check.
const sizeclass sizeclasses[] = {{"0.3MP", 0.6}, {"1MP", 2.0}, {"3MP", 6.0}, {"12MP", 1e9}};

bool picturename(const fs::path& path)
{
    std::string extension = path.extension().string();
    // Lower case lets "PHOTO.JPG" match ".jpg". The parameter is unsigned char because
    // std::tolower is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(pictureextensions), std::end(pictureextensions), extension) !=
           std::end(pictureextensions);
}

}  // namespace

// Errors are taken as codes, not exceptions: a folder that cannot be opened gives an empty result,
// and an error on the way ends the walk with the paths found so far.
std::vector<photogroup> folderphotos(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error) && picturename(it->path()))
            paths.push_back(it->path().string());
    // Directory order is unspecified; sorting keeps the order of a group the same from run to run.
    std::sort(paths.begin(), paths.end());

    std::vector<photogroup> groups(std::size(sizeclasses));
    for (const std::string& path : paths) {
        const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        if (picture.empty())
            continue;
        const double megapixels = static_cast<double>(picture.total()) / 1e6;
        std::size_t k = 0;
        // A photo of 1.0 megapixels passes 0.6 and stops at 2.0, so it joins "1MP"; one of exactly
        // 2.0 does too.
        while (megapixels > sizeclasses[k].upto)
            ++k;
        groups[k].paths.push_back(path);
    }
    std::vector<photogroup> found;
    // Twelve photos of the third class become "folder-3MP-x12"; classes without photos are left
    // out.
    for (std::size_t k = 0; k < groups.size(); ++k)
        if (!groups[k].paths.empty())
            found.push_back({std::string("folder-") + sizeclasses[k].name + "-x" +
                                 std::to_string(groups[k].paths.size()),
                             groups[k].paths});
    return found;
}

void clearfolder(const std::string& folder)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        fs::remove_all(entry.path(), ignored);
}

programrun runprogram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 makes on
    // its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    programrun run;
    char buffer[4096];
    // Read to the end before waiting: a child that fills the pipe would otherwise block forever.
    // The end comes only once the parent's own write end is closed, hence the close above.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // The status stays -1 when the child could not be started or was killed by a signal.
    if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

std::string besideself(const std::string& name)
{
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

benchmark::internal::Benchmark* registerforgroup(const std::string& kind, const std::string& engine,
                                                 const photogroup& group, int threads, const std::string& work,
                                                 std::function<void(benchmark::State&, const std::string& out)> run)
{
    // The thread count is part of the benchmark's name but not of the folder, so the thread
    // settings of one group share a folder.
    const std::string out = (fs::path(work) / kind / engine / group.name).string() + "/";
    fs::create_directories(out);
    const std::string name = kind + "/" + engine + "/" + group.name + "/threads:" + std::to_string(threads);
    return benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { run(state, out); })
        ->Unit(benchmark::kMillisecond);
}

std::vector<int> threadsettings()
{
    return {1, cv::getNumberOfCPUs()};
}

}  // namespace platebench
