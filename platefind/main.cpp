// platefind [OPTIONS] PICTURE|FOLDER...: the plate engines from a shell, on
// many pictures at once, with each crop's position and an evaluation against
// ground truth.
#include "platefind/batchrun.h"
#include "platefind/options.h"
#include "platefind/workers.h"
#include "platefindlib/batchreport.h"
#include "platefindlib/pictures.h"
#include "platefindlib/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace platefindtool;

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
    std::size_t unread = 0;  // operands that could not be read (named already)
    std::optional<platefind::truthset> truth;
};

// The pictures the operands name, the ground truth and the output folder,
// made; nothing when the run cannot start, with the reason told.
std::optional<batch> collect(const options& settings)
{
    batch work;
    std::vector<std::string> missing;
    work.pictures = platefind::collectpictures(settings.operands, settings.recursive, missing);
    work.unread = missing.size();
    for (const std::string& problem : missing)
        std::fprintf(stderr, "platefind: %s\n", problem.c_str());
    if (work.pictures.empty() && missing.empty())
        std::fprintf(stderr, "platefind: no picture files found (-r looks into subfolders)\n");

    if (settings.truth) {
        try {
            work.truth = platefind::readtruth(*settings.truth);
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

// The report on standard output and standard error, each piece shown at once.
platefind::reportstreams standardstreams()
{
    return {[](const std::string& text) {
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            },
            [](const std::string& text) { std::fputs(text.c_str(), stderr); }, ::isatty(STDERR_FILENO) == 1};
}

// Every picture's run, by the worker processes, each handed to the report as
// it comes.
void runpictures(const options& settings, const batch& work, platefind::batchreport& report)
{
    report.start();
    runinworkers(
        work.pictures.size(), settings.workers,
        [&](std::size_t i) { return runpicturebytes(settings, work.pictures[i], work.folders[i]); },
        [&](std::size_t i, const std::string& bytes) { report.arrived(i, platefind::decoderun(bytes)); },
        [&](std::size_t i, const std::string& reason) { report.lost(i, reason); });
}

int run(const options& settings)
{
    std::optional<batch> work = collect(settings);
    if (!work)
        return somefailed;
    platefind::batchreport report(reportsettings(settings, "platefind", std::move(work->truth)), work->pictures,
                                  work->folders, work->unread, standardstreams());
    runpictures(settings, *work, report);
    const bool processed = report.finish();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "platefind: cannot write the results to standard output\n");
        return somefailed;
    }
    return processed ? allprocessed : somefailed;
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
