// platefind [OPTIONS] PICTURE|FOLDER...: the plate engines from a shell, on
// many pictures at once, with each crop's position and an evaluation against
// ground truth.
#include "platefind/batchrun.h"
#include "platefind/options.h"
#include "platefind/videos.h"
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
    std::vector<std::string> folders;  // empty when nothing is written
    std::vector<platefind::unreadpath> unread;
    std::optional<platefind::truthset> truth;
};

// The pictures the operands name, the ground truth and the output folder,
// made unless nothing is written; nothing when the run cannot start, with
// the reason told.
std::optional<batch> collect(const options& settings)
{
    batch work;
    work.pictures = platefind::collectpictures(settings.operands, settings.recursive, work.unread);
    if (work.pictures.empty() && work.unread.empty())
        std::fprintf(stderr, "platefind: no picture files found (-r looks into subfolders)\n");

    if (settings.truth) {
        try {
            work.truth = platefind::readtruth(*settings.truth);
        } catch (const std::exception& problem) {
            std::fprintf(stderr, "platefind: %s\n", problem.what());
            return std::nullopt;
        }
    }
    if (!settings.crops && !settings.overview) {
        work.folders.resize(work.pictures.size());
        return work;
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
        [&](std::size_t i, const std::string& bytes) { report.arrived(i, bytes); },
        [&](std::size_t i, const std::string& reason) { report.lost(i, reason); });
}

// The pictures' batch, in worker processes; true when every one was processed.
bool runbatch(const options& settings)
{
    std::optional<batch> work = collect(settings);
    if (!work)
        return false;
    platefind::batchreport report(reportsettings(settings, "platefind", std::move(work->truth)), work->pictures,
                                  work->folders, std::move(work->unread), standardstreams());
    runpictures(settings, *work, report);
    return report.finish();
}

int run(options settings)
{
    const std::vector<std::string> videos = takevideos(settings.operands);
    if (!videos.empty() && settings.format == outputformat::csv) {
        std::fprintf(stderr, "platefind: --csv is for pictures: videos give events, as text or with --json\n");
        return badusage;
    }
    // The pictures first: their workers are forked before the videos' threads start.
    bool processed = settings.operands.empty() || runbatch(settings);
    if (!videos.empty()) {
        if (const std::string problem = settings.outputgiven ? makeoutput(settings.output) : ""; !problem.empty()) {
            std::fprintf(stderr, "platefind: cannot make the output folder %s: %s\n", settings.output.c_str(),
                         problem.c_str());
            return somefailed;
        }
        processed = runvideos(settings, videos, platefind::picturefolders(videos, settings.output)) && processed;
    }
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
        std::fputs(helptext().c_str(), stdout);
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
