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
#include <system_error>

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

int run(const options& settings)
{
    std::vector<std::string> missing;
    const std::vector<std::string> pictures = platefind::collectpictures(settings.operands, settings.recursive, missing);
    for (const std::string& problem : missing)
        std::fprintf(stderr, "platefind: %s\n", problem.c_str());
    if (pictures.empty() && missing.empty())
        std::fprintf(stderr, "platefind: no picture files found (-r looks into subfolders)\n");

    truthset truth;
    if (settings.truth) {
        try {
            truth = readtruth(*settings.truth);
        } catch (const std::exception& problem) {
            std::fprintf(stderr, "platefind: %s\n", problem.what());
            return somefailed;
        }
    }
    if (const std::string problem = makeoutput(settings.output); !problem.empty()) {
        std::fprintf(stderr, "platefind: cannot make the output folder %s: %s\n", settings.output.c_str(),
                     problem.c_str());
        return somefailed;
    }
    const std::vector<std::string> folders = platefind::picturefolders(pictures, settings.output);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<picturerun>> results(pictures.size());
    std::size_t printed = 0, done = 0;
    bool anyfailed = !missing.empty();
    progressline progress(pictures.size());
    progress.show(0);
    // Results come in any order and are listed in the pictures' order.
    const auto arrived = [&](std::size_t i, picturerun result) {
        results[i] = std::move(result);
        ++done;
        progress.clear();
        for (; printed < results.size() && results[printed]; ++printed) {
            const picturerun& r = *results[printed];
            for (const std::string& failure : platefind::failures(pictures[printed], r))
                std::fprintf(stderr, "platefind: %s\n", failure.c_str());
            anyfailed = anyfailed || platefind::failed(r);
            if (settings.json)
                std::fputs(platefind::jsonlines(pictures[printed], folders[printed], r).c_str(), stdout);
            else
                printrun(stdout, pictures[printed], r);
        }
        std::fflush(stdout);
        progress.show(done);
    };
    runinworkers(
        pictures.size(), settings.workers,
        [&](std::size_t i) {
            try {
                return encoderun(platefind::runpicture(settings.engines, settings.overview, pictures[i], folders[i]));
            } catch (const std::exception& problem) {
                return encoderun(platefind::failedrun(settings.engines, problem.what()));
            }
        },
        [&](std::size_t i, const std::string& bytes) { arrived(i, decoderun(bytes)); },
        [&](std::size_t i, const std::string& reason) { arrived(i, platefind::failedrun(settings.engines, reason)); });
    progress.clear();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<picturerun> runs;
    for (std::optional<picturerun>& r : results)
        runs.push_back(std::move(*r));
    if (!settings.json)
        printsummary(stdout, runs, seconds);
    if (settings.truth) {
        const std::vector<score> scores = evaluate(truth, pictures, runs, settings.engines);
        // With --json standard output carries JSON alone; the table goes to
        // the person watching.
        printscores(settings.json ? stderr : stdout, scores);
        if (settings.json)
            std::fputs(jsonscores(scores).c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "platefind: cannot write the results to standard output\n");
        return somefailed;
    }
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
