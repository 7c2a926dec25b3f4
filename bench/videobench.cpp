// videobench VIDEO [ROUNDS]: a video's run against decoding it alone, on one
// core. Each round decodes the file alone, then decodes and converts every
// frame, then runs it end to end (variant 3, every frame and every third
// frame, plates read); the table gives the median of each, in milliseconds a
// frame and as a multiple of decoding alone. Rounds interleave the
// measurements so that a shared machine's load hits all alike.
#include "platefindlib/engines.h"
#include "platefindlib/videorun.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using platefind::videosource;

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t decodealone(const std::string& video, bool convert)
{
    const std::atomic<bool> never{false};
    videosource source(video, {}, &never);
    std::size_t frames = 0;
    while (source.next()) {
        if (convert)
            source.picture();
        ++frames;
    }
    return frames;
}

platefind::videosummary endtoend(const std::string& video, std::size_t every)
{
    platefind::videosettings settings;
    settings.which = platefind::findengine("v3");
    settings.every = every;
    const std::atomic<bool> never{false};
    return platefind::runvideo(video, settings, {}, never);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The benchmark runs on the first core this process may run on, alone.
void onecore()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &cores)) {
            CPU_ZERO(&cores);
            CPU_SET(core, &cores);
            sched_setaffinity(0, sizeof cores, &cores);
            return;
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: videobench VIDEO [ROUNDS]\n");
        return 2;
    }
    const std::string video = argv[1];
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    onecore();
    std::size_t frames = 0, events = 0, events3 = 0;
    std::map<std::string, std::vector<double>> times;
    try {
        for (int round = 0; round < rounds; ++round) {
            times["decoding alone"].push_back(seconds([&] { frames = decodealone(video, false); }));
            times["decoding, every frame converted to BGR"].push_back(seconds([&] { decodealone(video, true); }));
            times["end to end, every frame"].push_back(seconds([&] { events = endtoend(video, 1).events; }));
            times["end to end, --every 3"].push_back(seconds([&] { events3 = endtoend(video, 3).events; }));
        }
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "videobench: %s: %s\n", video.c_str(), problem.what());
        return 1;
    }
    if (frames == 0) {
        std::fprintf(stderr, "videobench: %s has no frames\n", video.c_str());
        return 1;
    }
    const double floor = median(times["decoding alone"]);
    std::printf("%s: %zu frames, one core, median of %d rounds; events: %zu (every frame), %zu (--every 3)\n\n",
                video.c_str(), frames, rounds, events, events3);
    std::printf("| run | ms a frame | x decoding alone |\n|---|---|---|\n");
    for (const char* name : {"decoding alone", "decoding, every frame converted to BGR", "end to end, every frame",
                             "end to end, --every 3"}) {
        const double t = median(times[name]);
        std::printf("| %s | %.2f | %.2f |\n", name, 1000.0 * t / static_cast<double>(frames), t / floor);
    }
    return 0;
}
