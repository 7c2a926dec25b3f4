#include "platefind/videos.h"

#include "common/enginecommon.h"
#include "platefindlib/videolines.h"
#include "platefindlib/videorun.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace platefindtool {
namespace {

// bytes: how far into a file that begins as a JPEG picture to look for a
// second one right after the first, which makes it a Motion JPEG stream
constexpr std::size_t motionjpeglook = std::size_t{4} << 20;

std::atomic<bool> stopping{false};

// The first Ctrl+C or SIGTERM ends every video cleanly, its open tracks
// reported; a second one ends the program at once.
void stopvideos(int signal)
{
    stopping = true;
    ::signal(signal, SIG_DFL);
}

void catchendingsignals()
{
    struct sigaction action {};
    action.sa_handler = stopvideos;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM})
        sigaction(signal, &action, nullptr);
}

// The file's start, up to `most` bytes; empty when it cannot be read.
std::string filestart(const std::string& path, std::size_t most)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(most, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(most));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    return bytes;
}

// The engines of the videos' runs: those asked for, or variant 3.
std::vector<const platefind::engine*> videoengines(const options& settings)
{
    if (settings.enginesgiven)
        return settings.engines;
    return {platefind::findengine("v3")};
}

// What the runs print, a line at a time, never two at once.
class printer {
public:
    void out(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    void err(const std::string& video, const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::fprintf(stderr, "platefind: %s: %s\n", video.c_str(), text.c_str());
    }

private:
    std::mutex lock;
};

// At most `count` files run at once; live sources do not wait for a place.
class places {
public:
    explicit places(unsigned count) : free(std::max(1u, count)) {}
    void take()
    {
        std::unique_lock<std::mutex> hold(lock);
        freed.wait(hold, [this] { return free > 0; });
        --free;
    }
    void give()
    {
        std::lock_guard<std::mutex> hold(lock);
        ++free;
        freed.notify_one();
    }

private:
    std::mutex lock;
    std::condition_variable freed;
    unsigned free;
};

platefind::videosettings settingsfor(const options& settings, const platefind::engine& which, const std::string& folder,
                                     bool several)
{
    platefind::videosettings run;
    run.which = &which;
    run.read = settings.read;
    run.region = settings.region;
    run.tracking = settings.tracking;
    run.every = settings.every;
    run.fps = settings.fps;
    run.source.timeout = settings.timeout;
    run.reconnect = settings.reconnect;
    if (settings.outputgiven)
        run.folder = several ? folder + "/" + which.name : folder;
    run.overview = settings.overview;
    if (settings.annotate) {
        // A folder takes one video per input (and engine), named after it.
        std::error_code error;
        std::string name = *settings.annotate;
        if (std::filesystem::is_directory(name, error))
            name = (std::filesystem::path(name) / (std::filesystem::path(folder).filename().string() +
                                                   (several ? std::string("-") + which.name : "") + ".mp4"))
                       .string();
        run.annotate = name;
    }
    return run;
}

// One video's run with one engine, told as it goes; false when it failed.
bool runone(const std::string& video, const platefind::videosettings& run, bool frames, bool json,
            const videooutput& output, const std::atomic<bool>& stop)
{
    platefind::videoreport report;
    report.event = [&](const platefind::plateevent& e) {
        output.out(json ? platefind::eventjson(video, *run.which, e) : platefind::eventline(video, *run.which, e));
    };
    if (json && frames)
        report.frame = [&](const platefind::frametime& when, const std::vector<platefind::plate>& plates) {
            output.out(platefind::framejson(video, *run.which, when, plates));
        };
    report.notice = [&](const std::string& text) { output.err(video, text); };
    const platefind::videosummary summary = platefind::runvideo(video, run, report, stop);
    output.out(json ? platefind::summaryjson(video, *run.which, summary)
                    : platefind::summaryline(video, *run.which, summary));
    for (const std::string* problem : {&summary.warning, &summary.error, &summary.written})
        if (!problem->empty())
            output.err(video, *problem);
    return summary.error.empty() && summary.written.empty();
}

}  // namespace

bool isvideo(const std::string& operand)
{
    if (platefind::islivesource(operand))
        return true;
    std::error_code error;
    if (!std::filesystem::is_regular_file(operand, error))
        return false;
    const std::string start = filestart(operand, 16);
    if (platefind::ispicturestart(start)) {
        // A picture, unless one JPEG picture follows another: Motion JPEG.
        return start.rfind("\xFF\xD8", 0) == 0 &&
               filestart(operand, motionjpeglook).find("\xFF\xD9\xFF\xD8") != std::string::npos &&
               platefind::isvideofile(operand);
    }
    return platefind::isvideofile(operand);
}

std::string annotateclash(const options& settings, std::size_t videos)
{
    const std::size_t runs = videos * videoengines(settings).size();
    std::error_code error;
    if (!settings.annotate || runs <= 1 || std::filesystem::is_directory(*settings.annotate, error))
        return "";
    return "--annotate " + *settings.annotate + ": one file for " + std::to_string(runs) +
           " videos' runs; name a folder for them";
}

bool runvideo(const options& settings, const std::string& video, const std::string& folder, const videooutput& output,
              const std::atomic<bool>& stop)
{
    const std::vector<const platefind::engine*> engines = videoengines(settings);
    bool ran = true;
    for (const platefind::engine* which : engines)
        if (!stop && !runone(video, settingsfor(settings, *which, folder, engines.size() > 1), settings.frames,
                             settings.format == outputformat::json, output, stop))
            ran = false;
    return ran;
}

std::vector<std::string> takevideos(std::vector<std::string>& operands)
{
    std::vector<std::string> videos;
    const auto rest = std::stable_partition(operands.begin(), operands.end(), [](const std::string& o) { return !isvideo(o); });
    std::move(rest, operands.end(), std::back_inserter(videos));
    operands.erase(rest, operands.end());
    return videos;
}

bool runvideos(const options& settings, const std::vector<std::string>& videos, const std::vector<std::string>& folders)
{
    catchendingsignals();
    // Several runs into one file would write it at once, each over the others.
    if (const std::string clash = annotateclash(settings, videos.size()); !clash.empty()) {
        std::fprintf(stderr, "platefind: %s\n", clash.c_str());
        return false;
    }
    printer print;
    const videooutput output{[&](const std::string& text) { print.out(text); },
                             [&](const std::string& video, const std::string& text) { print.err(video, text); }};
    places files(settings.workers);
    std::atomic<bool> allran{true};
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < videos.size(); ++i)
        runs.emplace_back([&, i] {
            const bool live = platefind::islivesource(videos[i]);
            if (!live)
                files.take();
            if (!runvideo(settings, videos[i], folders[i], output, stopping))
                allran = false;
            if (!live)
                files.give();
        });
    for (std::thread& run : runs)
        run.join();
    return allran;
}

}  // namespace platefindtool
