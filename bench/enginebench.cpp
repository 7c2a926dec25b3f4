/*
 * Times whole getlicplate calls of each engine library beside a plain cv::imread of the same
 * photos. Registration makes one benchmark per photo group, engine and thread setting. When such a
 * benchmark runs, timecall binds the library, loops over the group and hands the ratio to record
 * for the closing table. With one thread it also adds the peak heap use, which platepeak measures
 * in a child process. Bound libraries and memory figures sit in static maps, because Google
 * Benchmark may call the same function several times while it settles the iteration count.
 */
#include "bench/measure.h"

#include "common/enginebinding.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace platebench {
namespace {

struct engine {
    const char* name;
    const char* library;
};
const engine engines[] = {{"v1", "libplatefindv1.so"}, {"v2", "libplatefindv2.so"}, {"v3", "libplatefindv3.so"}};

constexpr double megabyte = 1024.0 * 1024.0;

// Bound once and kept for the whole benchmark.
const platefind::boundengine& bound(const engine& e)
{
    // A failed binding is kept too, with its error text and a null entry, so it is not tried
    // again. References into a std::map stay valid when later engines are added.
    static std::map<std::string, platefind::boundengine> loaded;
    auto found = loaded.find(e.name);
    if (found == loaded.end())
        found = loaded.emplace(e.name, platefind::bindengine(e.library)).first;
    return found->second;
}

// A decoded size of 0 means that nothing was measured; peakmemory returns it when a photo fails.
struct memory {
    double peak = 0;     // bytes
    double decoded = 0;  // bytes
    double reading = 0;  // bytes, the peak of cv::imread alone
};

// The largest peak over decoded size of the group's photos, each measured by
// platepeak in a process of its own.
memory peakmemory(const engine& e, const photogroup& group, const std::string& out)
{
    memory worst;
    for (const std::string& path : group.paths) {
        const programrun run = runprogram({besideself("platepeak"), e.library, path, out});
        std::istringstream figures(run.output);
        memory m;
        if (run.status != 0 || !(figures >> m.peak >> m.decoded >> m.reading))
            return {};
        // The first test takes the first photo and keeps the division from meeting a zero. Ratios
        // decide, not bytes: 30 MB for a 10 MB photo (3.0) replaces 80 MB for a 40 MB one (2.0).
        if (worst.decoded == 0 || m.peak / m.decoded > worst.peak / worst.decoded)
            worst = m;
    }
    return worst;
}

std::string threadcolumn(int threads)
{
    return threads == 1 ? "x imread, 1 thread" : "x imread, " + std::to_string(threads) + " threads";
}

// Per iteration, every photo of the group is read alone and then run through
// getlicplate; the ratio of the two sums is the figure that matters.
void timecall(benchmark::State& state, const engine& e, const photogroup& group, int threads, const std::string& out)
{
    const platefind::engineentry entry = bound(e).entry;
    if (!entry) {
        state.SkipWithError(("cannot load " + std::string(e.library) + ": " + bound(e).error).c_str());
        return;
    }
    cv::setNumThreads(threads);
    const platefind::maskedtraps masked;
    double reading = 0, calling = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (const std::string& path : group.paths) {
            // Emptied before the clock starts, so that deleting old crops counts neither as
            // reading nor as calling.
            clearfolder(out);
            const clock::time_point start = clock::now();
            {
                // The inner scope frees the picture before the next clock reading, so its release
                // belongs to the reading time and its memory is gone when the engine runs.
                const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
                benchmark::DoNotOptimize(picture.data);
            }
            const clock::time_point read = clock::now();
            benchmark::DoNotOptimize(entry(path.c_str(), out.c_str()));
            const clock::time_point called = clock::now();
            reading += seconds(start, read);
            iteration += seconds(read, called);
        }
        calling += iteration;
        state.SetIterationTime(iteration);
    }
    const double ratio = calling / reading;
    state.counters["imread_ms"] = benchmark::Counter(reading * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_imread"] = ratio;
    const std::string row = group.name + " " + e.name;
    record("engine", row, threadcolumn(threads), ratio);
    // platepeak runs with one thread, so its figures belong to the single-threaded case only.
    if (threads != 1)
        return;
    record("engine", row, "imread ms", reading * 1e3 / static_cast<double>(state.iterations()));

    // Keyed by group and engine. A failed measurement is stored as well, and its columns are then
    // left out.
    static std::map<std::string, memory> measured;
    auto found = measured.find(row);
    if (found == measured.end())
        found = measured.emplace(row, peakmemory(e, group, out)).first;
    const memory& m = found->second;
    if (m.decoded > 0) {
        state.counters["peak_MB"] = m.peak / megabyte;
        state.counters["x_decoded"] = m.peak / m.decoded;
        record("engine", row, "peak MB", m.peak / megabyte);
        record("engine", row, "decoded MB", m.decoded / megabyte);
        record("engine", row, "peak / decoded", m.peak / m.decoded);
        record("engine", row, "imread peak / decoded", m.reading / m.decoded);
    }
}

}  // namespace

// The lambda copies group and engine, as it runs long after this loop. Manual time makes the
// reported time the sum of the engine calls, without imread and clearing.
void registerenginebenchmarks(const std::vector<photogroup>& groups, const std::string& work)
{
    for (const photogroup& group : groups)
        for (const engine& e : engines)
            for (int threads : threadsettings())
                registerforgroup("getlicplate", e.name, group, threads, work,
                                 [=](benchmark::State& state, const std::string& out) {
                                     timecall(state, e, group, threads, out);
                                 })
                    ->UseManualTime();
}

}  // namespace platebench
