// platefind [OPTIONS] PICTURE|FOLDER...: the plate engines from a shell, on
// many pictures at once, with each crop's position and an evaluation against
// ground truth.
#include "platefind/evaluation.h"
#include "platefind/options.h"
#include "platefind/progress.h"
#include "platefind/report.h"
#include "platefind/workers.h"
#include "platefindlib/json.h"
#include "platefindlib/pictures.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace platefindtool;
using platefind::picturerun;

namespace {

enum status { allprocessed = 0, somefailed = 1, badusage = 2 };

// The folder all results go into, made if missing; empty when it is usable,
// else the reason.
std::string makeoutput(const std::string& output)
{
    std::error_code error;
    fs::create_directories(output, error);
    if (!error && !fs::is_directory(output, error))
        return "a file is in the way";
    if (error)
        return error.message();
    if (::access(output.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return "";
}

// What a run works on: the pictures, each with its results folder, and the
// ground truth.
struct batch {
    std::vector<std::string> pictures;
    std::vector<std::string> folders;
    bool missing = false;  // an operand could not be read (named already)
    truthset truth;
};

// The pictures the operands name, the ground truth and the output folder,
// made; nothing when the run cannot start, with the reason told.
std::optional<batch> collect(const options& settings)
{
    batch work;
    std::vector<std::string> missing;
    work.pictures = platefind::collectpictures(settings.operands, settings.recursive, missing);
    work.missing = !missing.empty();
    for (const std::string& problem : missing)
        std::fprintf(stderr, "platefind: %s\n", problem.c_str());
    if (work.pictures.empty() && missing.empty())
        std::fprintf(stderr, "platefind: no picture files found (-r looks into subfolders)\n");

    if (settings.truth) {
        try {
            work.truth = readtruth(*settings.truth);
        } catch (const std::exception& problem) {
            std::fprintf(stderr, "platefind: %s\n", problem.what());
            return std::nullopt;
        }
    }
    if (const std::string problem = makeoutput(settings.output); !problem.empty()) {
        std::fprintf(stderr, "platefind: cannot make the output folder %s: %s\n", settings.output.c_str(),
                     problem.c_str());
        return std::nullopt;
    }
    work.folders = platefind::picturefolders(work.pictures, settings.output);
    return work;
}

// Every picture's run, by the worker processes; each picture's lines are
// printed as soon as those of the pictures before it are, with progress
// meanwhile. `anyfailed` is set when a run failed.
std::vector<picturerun> runpictures(const options& settings, const batch& work, bool& anyfailed)
{
    std::vector<std::optional<picturerun>> results(work.pictures.size());
    std::size_t printed = 0, done = 0;
    progressline progress(work.pictures.size());
    progress.show(0);
    // Results come in any order and are listed in the pictures' order.
    const auto arrived = [&](std::size_t i, picturerun result) {
        results[i] = std::move(result);
        ++done;
        progress.clear();
        for (; printed < results.size() && results[printed]; ++printed) {
            const picturerun& r = *results[printed];
            for (const std::string& failure : platefind::failures(work.pictures[printed], r))
                std::fprintf(stderr, "platefind: %s\n", failure.c_str());
            anyfailed = anyfailed || platefind::failed(r);
            if (settings.json)
                std::fputs(platefind::jsonlines(work.pictures[printed], work.folders[printed], r).c_str(), stdout);
            else
                printrun(stdout, work.pictures[printed], r);
        }
        std::fflush(stdout);
        progress.show(done);
    };
    runinworkers(
        work.pictures.size(), settings.workers,
        [&](std::size_t i) {
            try {
                return encoderun(
                    platefind::runpicture(settings.engines, settings.overview, work.pictures[i], work.folders[i]));
            } catch (const std::exception& problem) {
                return encoderun(platefind::failedrun(settings.engines, problem.what()));
            }
        },
        [&](std::size_t i, const std::string& bytes) { arrived(i, decoderun(bytes)); },
        [&](std::size_t i, const std::string& reason) { arrived(i, platefind::failedrun(settings.engines, reason)); });
    progress.clear();

    std::vector<picturerun> runs;
    for (std::optional<picturerun>& r : results)
        runs.push_back(std::move(*r));
    return runs;
}

// The summary and the evaluation after the runs; false when standard output
// could not take them.
bool report(const options& settings, const batch& work, const std::vector<picturerun>& runs, double seconds)
{
    if (!settings.json)
        printsummary(stdout, runs, seconds);
    if (settings.truth) {
        const std::vector<score> scores = evaluate(work.truth, work.pictures, runs, settings.engines);
        // With --json standard output carries JSON alone; the table goes to
        // the person watching.
        printscores(settings.json ? stderr : stdout, scores);
        if (settings.json)
            std::fputs(jsonscores(scores).c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "platefind: cannot write the results to standard output\n");
        return false;
    }
    return true;
}

int run(const options& settings)
{
    const std::optional<batch> work = collect(settings);
    if (!work)
        return somefailed;
    const auto start = std::chrono::steady_clock::now();
    bool anyfailed = work->missing;
    const std::vector<picturerun> runs = runpictures(settings, *work, anyfailed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report(settings, *work, runs, seconds))
        return somefailed;
    return anyfailed ? somefailed : allprocessed;
}

}  // namespace

int main(int argc, char** argv)
{
    commandline line;
    try {
        line = parseoptions(argc, argv);
    } catch (const usageerror& problem) {
        std::fprintf(stderr, "platefind: %s; try 'platefind --help'\n", problem.what());
        return badusage;
    }
    if (line.what == request::help) {
        std::fputs(helptext(), stdout);
        return allprocessed;
    }
    if (line.what == request::version) {
        std::printf("platefind %s\n", PLATEFIND_VERSION);
        return allprocessed;
    }
    try {
        return run(line.settings);
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "platefind: %s\n", problem.what());
        return somefailed;
    }
}
