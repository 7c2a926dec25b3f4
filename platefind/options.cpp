#include "platefind/options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace platefindtool {
namespace {

// Long options without a short letter get codes above any character.
enum longonly { jsonoption = 256, overviewoption, noreadoption, truthoption, helpoption, versionoption };

// The codes of a front end's own options start here.
constexpr int frontendcode = 1000;

const option longoptions[] = {
    {"json", no_argument, nullptr, jsonoption},
    {"overview", no_argument, nullptr, overviewoption},
    {"no-read", no_argument, nullptr, noreadoption},
    {"truth", required_argument, nullptr, truthoption},
    {"help", no_argument, nullptr, helpoption},
    {"version", no_argument, nullptr, versionoption},
};

// platefind's long options, the front end's after them, and the end.
std::vector<option> alllongoptions(const frontend& front)
{
    std::vector<option> all(std::begin(longoptions), std::end(longoptions));
    for (std::size_t i = 0; i < front.ownoptions.size(); ++i)
        all.push_back({front.ownoptions[i].c_str(), required_argument, nullptr, frontendcode + static_cast<int>(i)});
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

// The words before the operands, without the "--" that ends them.
std::vector<std::string> optionwords(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + std::min(optind, argc));
    if (!words.empty() && words.back() == "--" && std::string(argv[optind - 1]) == "--")
        words.pop_back();
    return words;
}

// The cores this process may run on, which can be fewer than the machine has.
unsigned corecount()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned parseworkers(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > 100000)
        throw usageerror(std::string("-j wants a number of workers of 1 or more, not '") + text + "'");
    return static_cast<unsigned>(value);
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

commandline parseoptions(int argc, char** argv, const frontend& front)
{
    commandline line;
    const std::vector<option> known = alllongoptions(front);
    options& settings = line.settings;
    settings.workers = corecount();

    // "+": options stop at the first operand; ":": a missing argument is
    // reported as ':' so that the message is ours.
    opterr = 0;
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, "+:e:o:j:r", known.data(), nullptr)) != -1) {
        if (code >= frontendcode) {
            line.frontendvalues.emplace_back(front.ownoptions[static_cast<std::size_t>(code - frontendcode)], optarg);
            continue;
        }
        if (code == 'j' && !front.workers)
            throw usageerror("option '-j' sets platefind's worker processes; it is not taken here");
        switch (code) {
        case 'e': addengine(settings.engines, optarg); break;
        case 'o': settings.output = optarg; break;
        case 'j': settings.workers = parseworkers(optarg); break;
        case 'r': settings.recursive = true; break;
        case jsonoption: settings.json = true; break;
        case overviewoption: settings.overview = true; break;
        case noreadoption: settings.read = false; break;
        case truthoption: settings.truth = optarg; break;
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
    line.optionwords = optionwords(argc, argv);
    settings.operands.assign(argv + optind, argv + argc);
    if (settings.operands.empty())
        throw usageerror("no picture or folder given");
    return line;
}

const char* optionshelp()
{
    return "  -e v1|v2|v3   run this engine (repeatable; default all three, in that order)\n"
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
           "                when its best crop reads as TEXT, O and 0 counting as one character\n";
}

const char* helptext()
{
    static const std::string text =
        std::string("usage: platefind [OPTIONS] PICTURE|FOLDER...\n"
                    "Runs the licence-plate engines on pictures and writes the plate crops each one finds.\n"
                    "A folder means the picture files in it, in name order. Options come before the\n"
                    "pictures; -- ends them.\n"
                    "\n") +
        optionshelp() +
        "  --help        this text\n"
        "  --version     the program's version\n"
        "\n"
        "Exit status: 0 every picture was processed (plates found or not), 1 a picture or\n"
        "path could not be read, an engine failed or a result could not be written (each\n"
        "is named on standard error), 2 bad usage.\n";
    return text.c_str();
}

}  // namespace platefindtool
