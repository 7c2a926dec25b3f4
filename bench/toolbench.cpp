/*
 * Times whole runs of platefind and, as a yardstick, plain imread of the same pictures in forked
 * processes, and passes both rates to record for the table "tool". registertoolbenchmarks lists
 * the pictures and registers each measurement twice, for one worker and for as many as OpenCV
 * reports CPUs. Both timing functions keep their one-worker rate in a function-local static, so
 * the one-worker benchmark has to run first for the scaling figures to appear.
 */
#include "bench/measure.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace platebench {
namespace {

// Pictures per second of `platefind -e v1 -e v2 -j WORKERS -o OUT FOLDER`,
// the two engines the figures were first taken with; each iteration is one
// whole run of the program.
void timetool(benchmark::State& state, const std::string& folder, std::size_t pictures, int workers,
              const std::string& out)
{
    const std::vector<std::string> argv = {besideself("platefind"), "-e", "v1", "-e", "v2", "-j",
                                           std::to_string(workers), "-o", out, folder};
    double total = 0;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        const programrun run = runprogram(argv);
        const double elapsed = seconds(start, clock::now());
        if (run.status != 0) {
            state.SkipWithError(("platefind -j " + std::to_string(workers) + " ended with status " +
                                 std::to_string(run.status))
                                    .c_str());
            // Leaving here keeps a failed run out of the table and leaves the one-worker rate as
            // it was.
            return;
        }
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    // Total work over total time, not a mean of rates: 20 pictures in 3 iterations taking 6 s
    // together give 10 pictures/s.
    const double persecond = static_cast<double>(pictures) * static_cast<double>(state.iterations()) / total;
    state.counters["pictures_per_s"] = persecond;
    record("tool", "platefind -j " + std::to_string(workers), "pictures/s", persecond);

    // Outlives the call, and each one-worker call overwrites it, so the ratios rest on the latest
    // one. With 10 pictures/s for one worker and 40 for 8, x -j 1 is 4 and the share per worker
    // 0.5.
    static double single = 0;
    if (workers == 1)
        single = persecond;
    else if (single > 0) {
        state.counters["x_j1"] = persecond / single;
        record("tool", "platefind -j " + std::to_string(workers), "x -j 1", persecond / single);
        record("tool", "platefind -j " + std::to_string(workers), "x -j 1 / cores",
               persecond / single / workers);
    }
}

// The same pictures only read, all of them by each of WORKERS processes forked
// from this one, single-threaded: how far the machine itself lets that many
// busy processes scale (shared caches and memory, clock rates under load),
// with no program to start and no engine.
void timereading(benchmark::State& state, const std::vector<std::string>& pictures, int workers)
{
    double total = 0;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        std::vector<pid_t> children;
        for (int worker = 0; worker < workers; ++worker) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Set in the child, so the parent's OpenCV thread setting stays as it is.
                cv::setNumThreads(1);
                for (const std::string& picture : pictures)
                    benchmark::DoNotOptimize(cv::imread(picture));
                ::_exit(0);
            }
            if (pid > 0)
                children.push_back(pid);
        }
        // A failed fork leaves fewer children than workers. Those that did start are still waited
        // for below, so none remains as a zombie.
        bool whole = static_cast<int>(children.size()) == workers;
        for (const pid_t child : children) {
            int status = 0;
            // `whole` stands last so that waitpid runs for every child, even after one has failed.
            whole = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole;
        }
        if (!whole) {
            state.SkipWithError("a reading process could not be started or failed");
            return;
        }
        const double elapsed = seconds(start, clock::now());
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    // Each process reads the full list, hence the factor `workers`: 20 pictures, 4 processes and 2
    // iterations in 8 s make 20 pictures/s.
    const double persecond =
        static_cast<double>(pictures.size()) * workers * static_cast<double>(state.iterations()) / total;
    state.counters["pictures_per_s"] = persecond;
    const std::string row = "imread only, " + std::to_string(workers) + (workers == 1 ? " process" : " processes");
    record("tool", row, "pictures/s", persecond);

    static double single = 0;
    if (workers == 1)
        single = persecond;
    else if (single > 0) {
        record("tool", row, "x -j 1", persecond / single);
        record("tool", row, "x -j 1 / cores", persecond / single / workers);
    }
}

}  // namespace

void registertoolbenchmarks(const std::string& photofolder, const std::string& work)
{
    if (!fs::exists(besideself("platefind")))
        return;
    // Regular files directly in the folder, whatever their type, are counted as pictures;
    // subfolders are not entered.
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(photofolder))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    const std::size_t pictures = paths.size();
    for (int workers : {1, cv::getNumberOfCPUs()}) {
        const std::string out = (fs::path(work) / ("tool-j" + std::to_string(workers))).string();
        const std::string name = "platefind/1MP-x" + std::to_string(pictures) + "/j:" + std::to_string(workers);
        // Captured by value, because the benchmark runs after this function has returned and its
        // locals are gone.
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            timetool(state, photofolder, pictures, workers, out);
        })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int workers : {1, cv::getNumberOfCPUs()}) {
        const std::string name = "imread/1MP-x" + std::to_string(pictures) + "/processes:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { timereading(state, paths, workers); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace platebench
