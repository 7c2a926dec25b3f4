// The parts of platebench: the photos it measures, the benchmarks it
// registers with Google Benchmark, and the summary table printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platebench {

// Photos measured together: one made-up photo, or the photos of a folder of
// one size class.
struct photogroup {
    std::string name;
    std::vector<std::string> paths;
};

// The photos under `folder` (recursively), by size class: up to 0.6, 2, 6
// and more megapixels. Empty when none can be read.
std::vector<photogroup> folderphotos(const std::string& folder);

using clock = std::chrono::steady_clock;
inline double seconds(clock::time_point from, clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Removes what a folder holds, as the window does before every run: a crop
// file written over an older one costs the file system more than a new one.
void clearfolder(const std::string& folder);

// A program's exit status and what it printed on standard output.
struct programrun {
    int status = -1;
    std::string output;
};
programrun runprogram(const std::vector<std::string>& argv);
// A program beside this one, by name.
std::string besideself(const std::string& name);

// The threads the image library runs its own work on: 1, and its default.
std::vector<int> threadsettings();

// Registers KIND/ENGINE/GROUP/threads:THREADS, which runs `run` with an
// output folder of its own under `work`; unit milliseconds.
benchmark::internal::Benchmark* registerforgroup(const std::string& kind, const std::string& engine,
                                                 const photogroup& group, int threads, const std::string& work,
                                                 std::function<void(benchmark::State&, const std::string& out)> run);

// Whole getlicplate calls through the shared libraries, against imread.
void registerenginebenchmarks(const std::vector<photogroup>& groups, const std::string& work);
// Each engine's stages, through their internal libraries.
void registerstagebenchmarks(const std::vector<photogroup>& groups, const std::string& work);
// The command-line tool over a folder with -j 1 and -j cores.
void registertoolbenchmarks(const std::string& photofolder, const std::string& work);

// Figures for the closing table: row (photo group and engine), column, value.
void record(const std::string& table, const std::string& row, const std::string& column, double value);
void printsummary();

}  // namespace platebench
