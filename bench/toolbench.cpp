#include "bench/measure.h"

#include <opencv2/core/utility.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace platebench {
namespace {

// Pictures per second of `platefind -j WORKERS -o OUT FOLDER`, both engines;
// each iteration is one whole run of the program.
void timetool(benchmark::State& state, const std::string& folder, std::size_t pictures, int workers,
              const std::string& out)
{
    const std::vector<std::string> argv = {besideself("platefind"), "-j", std::to_string(workers), "-o", out, folder};
    double total = 0;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        const programrun run = runprogram(argv);
        const double elapsed = seconds(start, clock::now());
        if (run.status != 0) {
            state.SkipWithError(("platefind -j " + std::to_string(workers) + " ended with status " +
                                 std::to_string(run.status))
                                    .c_str());
            return;
        }
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double persecond = static_cast<double>(pictures) * static_cast<double>(state.iterations()) / total;
    state.counters["pictures_per_s"] = persecond;
    record("tool", "platefind -j " + std::to_string(workers), "pictures/s", persecond);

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

}  // namespace

void registertoolbenchmarks(const std::string& photofolder, const std::string& work)
{
    if (!fs::exists(besideself("platefind")))
        return;
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(photofolder))
        pictures += entry.is_regular_file() ? 1 : 0;
    for (int workers : {1, cv::getNumberOfCPUs()}) {
        const std::string out = (fs::path(work) / ("tool-j" + std::to_string(workers))).string();
        const std::string name = "platefind/1MP-x" + std::to_string(pictures) + "/j:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            timetool(state, photofolder, pictures, workers, out);
        })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace platebench
