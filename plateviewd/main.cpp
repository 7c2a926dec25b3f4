// plateviewd [OPTIONS]: the plate engines as an HTTP service, speaking the
// APIs that video recorders and home automation already call.
#include "plateviewd/service.h"
#include "plateviewd/settings.h"

#include <opencv2/core/utility.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace plateviewd;

namespace {

enum status { ok = 0, failed = 1, badusage = 2 };

// The settings of the file (if any) and the options; false, with each fault
// told as FILE:LINE: what (FILE: what for the file as a whole), when the file
// has faults.
bool loadsettings(const commandline& line, settings& chosen)
{
    std::optional<std::string> file = line.config;
    std::error_code ignored;
    if (!file && std::filesystem::exists(installedconfig, ignored))
        file = installedconfig;
    if (file) {
        std::vector<fault> faults;
        chosen = readconfig(*file, faults);
        for (const fault& f : faults)
            std::fprintf(stderr, "%s:%s %s\n", file->c_str(), f.line > 0 ? (std::to_string(f.line) + ":").c_str() : "",
                         f.what.c_str());
        if (!faults.empty())
            return false;
    }
    chosen.listen = line.listen.value_or(chosen.listen);
    chosen.port = line.port.value_or(chosen.port);
    return true;
}

// Serves until SIGTERM or SIGINT, which a thread of its own waits for, so
// that the server is stopped outside a signal handler.
int serve(const settings& chosen)
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // One thread per picture: the workers read pictures side by side, and
    // OpenCV's own threads gain nothing on the engines' small steps while
    // their hand-overs cost CPU time (as in platefind's workers).
    cv::setNumThreads(1);
    std::optional<service> server;
    try {
        server.emplace(chosen);
    } catch (const std::runtime_error& problem) {
        std::fprintf(stderr, "plateviewd: %s\n", problem.what());
        return failed;
    }
    std::string problem;
    if (!server->bind(problem)) {
        std::fprintf(stderr, "plateviewd: %s\n", problem.c_str());
        return failed;
    }
    std::fprintf(stderr, "plateviewd: listening on %s port %d%s\n", chosen.listen.c_str(), chosen.port,
                 chosen.keys.empty() ? "" : ", keys needed");
    std::thread stopper([&] {
        int which = 0;
        sigwait(&stopping, &which);
        server->stop();
    });
    server->run();
    // Stopped by a signal, its thread has ended; stopped otherwise, it is
    // woken by one of its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::fprintf(stderr, "plateviewd: stopped\n");
    return ok;
}

// --help's text or the version on standard output.
int answer(request what)
{
    if (what == request::help)
        std::fputs(helptext().c_str(), stdout);
    else
        std::printf("plateviewd %s\n", PLATEVIEWD_VERSION);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    commandline line;
    try {
        line = parsecommandline(argc, argv);
    } catch (const std::invalid_argument& problem) {
        std::fprintf(stderr, "plateviewd: %s\n", problem.what());
        return badusage;
    }
    if (line.what == request::help || line.what == request::version)
        return answer(line.what);
    settings chosen;
    if (!loadsettings(line, chosen))
        return failed;
    if (line.what == request::check) {
        std::printf("%s: no faults\n", line.config->c_str());
        return ok;
    }
    return serve(chosen);
}
