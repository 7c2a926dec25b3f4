#include "platefind/options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace platefindtool {
namespace {

// Long options without a short letter get codes above any character.
enum longonly {
    jsonoption = 256,
    overviewoption,
    noreadoption,
    truthoption,
    helpoption,
    versionoption,
    everyoption,
    fpsoption,
    trackendoption,
    minframesoption,
    mergeoption,
    reconnectoption,
    timeoutoption,
    framesoption,
    annotateoption,
};

const option longoptions[] = {
    {"json", no_argument, nullptr, jsonoption},
    {"overview", no_argument, nullptr, overviewoption},
    {"no-read", no_argument, nullptr, noreadoption},
    {"truth", required_argument, nullptr, truthoption},
    {"help", no_argument, nullptr, helpoption},
    {"version", no_argument, nullptr, versionoption},
    {"every", required_argument, nullptr, everyoption},
    {"fps", required_argument, nullptr, fpsoption},
    {"track-end", required_argument, nullptr, trackendoption},
    {"min-frames", required_argument, nullptr, minframesoption},
    {"merge", required_argument, nullptr, mergeoption},
    {"reconnect", required_argument, nullptr, reconnectoption},
    {"timeout", required_argument, nullptr, timeoutoption},
    {"frames", no_argument, nullptr, framesoption},
    {"annotate", required_argument, nullptr, annotateoption},
    {nullptr, 0, nullptr, 0},
};

// The cores this process may run on, which can be fewer than the machine has.
unsigned corecount()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A whole number from `least` to `most`; `wanted` says what the option takes, for the message.
long parsecount(const char* text, long least, long most, const std::string& wanted)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < least || value > most)
        throw usageerror(wanted + ", not '" + text + "'");
    return value;
}

// Seconds (or frames a second): a finite number of at least `least`, and more than 0 unless `zero`.
double parseseconds(const char* text, bool zero, const std::string& wanted)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0 ||
        (value == 0 && !zero) || value > 1e6)
        throw usageerror(wanted + ", not '" + text + "'");
    return value;
}

// The option getopt_long stopped at: optopt holds a short option's letter
// (which may sit inside a cluster such as -rx), argv a long option.
std::string offending(char** argv)
{
    if (optopt > 0 && optopt < 256)
        return std::string("-") + static_cast<char>(optopt);
    return argv[optind - 1];
}

void addengine(std::vector<const platefind::engine*>& chosen, const std::string& name)
{
    const platefind::engine* which = platefind::findengine(name);
    if (!which)
        throw usageerror("unknown engine '" + name + "' (the engines are " + platefind::enginenames(" and ") + ")");
    if (std::find(chosen.begin(), chosen.end(), which) == chosen.end())
        chosen.push_back(which);
}

}  // namespace

commandline parseoptions(int argc, char** argv)
{
    commandline line;
    options& settings = line.settings;
    settings.workers = corecount();

    // "+": options stop at the first operand; ":": a missing argument is
    // reported as ':' so that the message is ours.
    opterr = 0;
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, "+:e:o:j:r", longoptions, nullptr)) != -1) {
        switch (code) {
        case 'e':
            addengine(settings.engines, optarg);
            settings.enginesgiven = true;
            break;
        case 'o':
            settings.output = optarg;
            settings.outputgiven = true;
            break;
        case 'j':
            settings.workers = static_cast<unsigned>(parsecount(optarg, 1, 100000, "-j wants a number of workers of 1 or more"));
            break;
        case 'r': settings.recursive = true; break;
        case jsonoption: settings.json = true; break;
        case overviewoption: settings.overview = true; break;
        case noreadoption: settings.read = false; break;
        case truthoption: settings.truth = optarg; break;
        case everyoption:
            settings.every = static_cast<std::size_t>(parsecount(optarg, 1, 100000, "--every wants a number of frames of 1 or more"));
            break;
        case fpsoption: settings.fps = parseseconds(optarg, false, "--fps wants a number of frames a second above 0"); break;
        case trackendoption:
            settings.tracking.endseconds = parseseconds(optarg, false, "--track-end wants seconds above 0");
            break;
        case minframesoption:
            settings.tracking.leastframes =
                static_cast<std::size_t>(parsecount(optarg, 1, 100000, "--min-frames wants a number of frames of 1 or more"));
            break;
        case mergeoption: settings.tracking.mergeseconds = parseseconds(optarg, true, "--merge wants seconds, 0 or more"); break;
        case reconnectoption: settings.reconnect = parseseconds(optarg, true, "--reconnect wants seconds, 0 or more"); break;
        case timeoutoption: settings.timeout = parseseconds(optarg, false, "--timeout wants seconds above 0"); break;
        case framesoption: settings.frames = true; break;
        case annotateoption: settings.annotate = optarg; break;
        case helpoption: line.what = request::help; return line;
        case versionoption: line.what = request::version; return line;
        case ':': throw usageerror("option '" + offending(argv) + "' needs an argument");
        default: throw usageerror("unknown option '" + offending(argv) + "'");
        }
    }
    if (settings.output.empty())
        throw usageerror("-o wants a folder, not an empty name");
    if (settings.engines.empty())
        for (const platefind::engine& e : platefind::engines())
            settings.engines.push_back(&e);
    settings.operands.assign(argv + optind, argv + argc);
    if (settings.operands.empty())
        throw usageerror("no picture or folder given");
    return line;
}

const char* helptext()
{
    return "usage: platefind [OPTIONS] PICTURE|FOLDER|VIDEO|ADDRESS...\n"
           "Runs the licence-plate engines on pictures and writes the plate crops each one finds;\n"
           "on videos, stream addresses (rtsp://, http://) and cameras (/dev/videoN), follows each\n"
           "plate across the frames and reports it once, as it leaves, with its text voted over them.\n"
           "A folder means the picture files in it, in name order. Options come before the\n"
           "pictures; -- ends them.\n"
           "\n"
           "  -e v1|v2|v3   run this engine (repeatable; default all three, in that order)\n"
           "  -o DIR        where results go (default platefind-out); each picture gets the\n"
           "                folder DIR/NAME/ holding its crop files licplate_v1_N.jpg,\n"
           "                licplate_v2_N.jpg, licplate_v3_N.jpg\n"
           "  -r            also the pictures in subfolders of the folders given\n"
           "  -j N          pictures processed in parallel by N worker processes\n"
           "                (default: the number of cores)\n"
           "  --json        JSON Lines on standard output instead of text: one object per\n"
           "                picture and engine with each crop's file, number and position\n"
           "                (and variant 3's score, and the text read with its confidence\n"
           "                and alternatives)\n"
           "  --overview    also write overview.jpg into each picture's folder: the picture\n"
           "                with every crop's region drawn, numbered and its text, one colour\n"
           "                per engine\n"
           "  --no-read     do not read the plates' texts; otherwise each engine's line ends\n"
           "                with its crops' texts, - for one read as no plate\n"
           "  --truth PATH  evaluate against ground truth: files NAME.txt at or under PATH, one\n"
           "                line per plate: NAME.jpg<TAB>x<TAB>y<TAB>width<TAB>height<TAB>TEXT.\n"
           "                A plate is found by a crop whose region overlaps its box with an\n"
           "                intersection over union of at least 0.5; its text is read right\n"
           "                when its best crop reads as TEXT, O and 0 counting as one character\n"
           "\n"
           "Videos and streams (variant 3 unless -e names others; pictures still take all three):\n"
           "  --every N     search every Nth frame only\n"
           "  --fps F       search at most F frames a second of video\n"
           "  --track-end S  a plate not seen for S seconds has left (default 1)\n"
           "  --min-frames N  a plate seen in fewer frames is noise (default 3)\n"
           "  --merge S     the same text at the same place within S seconds of its event is that\n"
           "                event still (default 10)\n"
           "  --frames      with --json, also a line per searched frame with its plates\n"
           "  --annotate OUT  write the video with every tracked plate drawn, to OUT (a folder:\n"
           "                one video per input)\n"
           "  --reconnect S  a stream that drops or ends is opened again after 0.5 s, then\n"
           "                twice the pause before, up to S seconds (default 30; 0: it ends the run)\n"
           "  --timeout S   the longest wait for a source to open or send (default 10)\n"
           "  With -o, each event's crop is written as DIR/NAME/event_N.jpg (and with --overview\n"
           "  event_N_overview.jpg). Ctrl+C or SIGTERM ends the videos, reporting every open plate.\n"
           "\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "\n"
           "Exit status: 0 every picture was processed (plates found or not), 1 a picture or\n"
           "path could not be read, an engine failed or a result could not be written (each\n"
           "is named on standard error), 2 bad usage.\n";
}

}  // namespace platefindtool
