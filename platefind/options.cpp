/*
 * Turns the command line into a `commandline` value and prints the help, both from one table of
 * option rows. `parseoptions` builds getopt_long's letters and long names from the table and maps
 * each returned code back to its row. The row's function then parses the argument and writes it
 * into the settings. Once the loop ends, the combinations are checked, default engines filled in
 * and the operands taken, in that order. Bad input leaves as a `usageerror`. getopt's global
 * variables carry state between the loop and the helpers that read `optind` and `optopt`, so two
 * parses must not run at once.
 */
#include "platefind/options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace platefindtool {
namespace {

// The help text's layout: options indented by two, their explanations from
// this column on, lines at most this wide.
constexpr std::size_t explanationcolumn = 22;  // characters
constexpr std::size_t linewidth = 79;          // characters
// getopt_long's codes of the long options without a letter, above any
// character's; those of a front end's own options from frontendcode on.
constexpr int firstlongcode = 256;
// Rows use the codes from 256 to 999, so the table may hold at most 744 rows before its codes run
// into a front end's.
constexpr int frontendcode = 1000;

// The cores this process may run on, which can be fewer than the machine has.
unsigned corecount()
{
    cpu_set_t cores;
    // The call fails when the kernel's mask is larger than a `cpu_set_t`, as on very large
    // machines; the count then comes from the standard library.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    // `hardware_concurrency` may return 0 when it cannot tell, so at least one worker is kept.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned parseworkers(const char* text)
{
    char* end = nullptr;
    // strtol sets errno on failure but does not clear it on success; an ERANGE left by an earlier
    // call would otherwise get a good number refused.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The tests refuse in turn: no digits at all (""), something after the number ("4x"), a value
    // too big for a long, and one out of range ("-3", "0"). The upper limit also makes the cast to
    // unsigned lossless.
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > 100000)
        throw usageerror(std::string("-j wants a number of workers of 1 or more, not '") + text + "'");
    return static_cast<unsigned>(value);
}

// A whole number from 1 on; `wanted` says what the option takes, for the message.
std::size_t parsecount(const char* text, const std::string& wanted)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Same acceptance as in `parseworkers`; the message differs, since several options share this
    // function and each passes its own beginning of the sentence.
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > 100000)
        throw usageerror(wanted + ", not '" + text + "'");
    return static_cast<std::size_t>(value);
}

// Seconds (or frames a second): a finite number, more than 0 unless `zero`.
double parseseconds(const char* text, bool zero, const std::string& wanted)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // strtod also accepts "nan" and "inf". The range is written as a negated "inside" test because
    // comparisons with NaN are false: `value < 0 || value > 1e6` would let NaN through.
    if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0 && value <= 1e6) || (value == 0 && !zero))
        throw usageerror(wanted + ", not '" + text + "'");
    return value;
}

// A threshold on a score or a confidence, which lie between 0 and 1.
float parsefraction(const char* option, const char* text)
{
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    // Negated for the same reason as in `parseseconds`: "nan" must fail here, or later comparisons
    // with the threshold would all come out false. Both ends, 0 and 1, are accepted.
    if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0.0f && value <= 1.0f))
        throw usageerror(std::string(option) + " wants a number from 0 to 1, not '" + text + "'");
    return value;
}

platefind::plateregion parseregion(const char* name)
{
    const std::optional<platefind::plateregion> region = platefind::findregion(name);
    if (!region)
        throw usageerror(std::string("--region wants ") + platefind::regionnames(", ", " or ") + ", not '" + name +
                         "'");
    return *region;
}

// Keeps the order of first mention and drops repeats: `-e v2 -e v1 -e v2` gives v2, v1. Repeats
// are found by comparing pointers, not names. The list does not own the engines, so they must
// outlive the settings.
void addengine(std::vector<const platefind::engine*>& chosen, const std::string& name)
{
    const platefind::engine* which = platefind::findengine(name);
    if (!which)
        throw usageerror("unknown engine '" + name + "' (the engines are " + platefind::enginenames(" and ") + ")");
    if (std::find(chosen.begin(), chosen.end(), which) == chosen.end())
        chosen.push_back(which);
}

// `text` is the initial value and doubles as "nothing chosen yet". Repeating --json is therefore
// accepted, while --csv after --json, or the reverse, throws at the second of the two.
void setformat(options& settings, outputformat format)
{
    if (settings.format != outputformat::text && settings.format != format)
        throw usageerror("--json and --csv cannot be used together");
    settings.format = format;
}

// "v1|v2|v3", what -e takes.
std::string enginechoice()
{
    std::string names;
    for (const platefind::engine& e : platefind::engines())
        names += (names.empty() ? "" : "|") + std::string(e.name);
    return names;
}

// "licplate_v1_N.jpg, licplate_v2_N.jpg, ...", the engines' crop files.
std::string cropfilenames()
{
    std::string files;
    for (const platefind::engine& e : platefind::engines())
        files += std::string(files.empty() ? "" : ", ") + e.prefix + "N.jpg";
    return files;
}

// One option: its names, its argument's name in the help (empty when it
// takes none), its explanation and what it sets.
struct optionrow {
    // Exactly one of `name` and `letter` is set in a row; code that handles rows tests `letter`
    // first and reads `name` only when it is 0.
    const char* name;  // the long name, or null for a short option
    char letter;       // the short one, or 0 for a long option
    // Not just help text: whether this is empty decides if getopt_long demands an argument, so
    // emptying or filling it changes how the option parses.
    std::string argument;
    std::string explanation;
    // A plain function pointer, so the lambdas in the table cannot capture anything and reach the
    // settings through `line` alone. `argument` is null for an option that takes none. A bad value
    // is reported by throwing `usageerror`.
    void (*apply)(commandline& line, const char* argument);
};

// Built on the first call and kept for the life of the program, so references to rows and pointers
// to their names stay valid. The order of rows is the order of the help. A long option's code is
// its index plus 256, counting the short rows too: --json, at index 4, gets 260. Codes are worked
// out at each parse, so rows may be inserted anywhere.
const std::vector<optionrow>& optiontable()
{
    static const std::vector<optionrow> rows = {
        {nullptr, 'e', enginechoice(),
         "run this engine (repeatable; default " + platefind::enginenames(" and ") + ", in that order)",
         [](commandline& line, const char* name) {
             // The flag is needed because `parseoptions` fills an empty engine list with every
             // engine; afterwards the list alone cannot show whether -e was used.
             addengine(line.settings.engines, name);
             line.settings.enginesgiven = true;
         }},
        {nullptr, 'o', "DIR",
         "where results go (default platefind-out); each picture gets the folder DIR/NAME/ holding its crop "
         "files " + cropfilenames(),
         [](commandline& line, const char* folder) {
             // The flag tells `-o platefind-out` apart from the default of the same name.
             line.settings.output = folder;
             line.settings.outputgiven = true;
         }},
        {nullptr, 'r', "", "also the pictures in subfolders of the folders given",
         [](commandline& line, const char*) { line.settings.recursive = true; }},
        {nullptr, 'j', "N", "pictures processed in parallel by N worker processes (default: the number of cores)",
         [](commandline& line, const char* count) { line.settings.workers = parseworkers(count); }},
        {"json", 0, "",
         "JSON Lines on standard output instead of text: one object per picture and engine with each crop's file, "
         "number and position (and variant 3's score, and the text read with its confidence and alternatives); "
         "one object with \"path\" and \"error\" for each path that could not be read",
         [](commandline& line, const char*) { setformat(line.settings, outputformat::json); }},
        {"csv", 0, "",
         "CSV on standard output instead of text: a header row, then one row per crop with its picture, engine, "
         "number, file, box, score and text",
         [](commandline& line, const char*) { setformat(line.settings, outputformat::csv); }},
        {"overview", 0, "",
         "also write overview.jpg into each picture's folder: the picture with every crop's region drawn, "
         "numbered and its text, one colour per engine",
         [](commandline& line, const char*) { line.settings.overview = true; }},
        {"no-crops", 0, "", "write no crop files (the JSON lines then have no \"file\" and no \"written\")",
         [](commandline& line, const char*) { line.settings.crops = false; }},
        {"no-read", 0, "",
         "do not read the plates' texts; otherwise each engine's line ends with its crops' texts, - for one read "
         "as no plate",
         [](commandline& line, const char*) { line.settings.read = false; }},
        {"region", 0, platefind::regionnames("|", "|"),
         "rank the texts read by the plate formats of this region (default any: those of every region): eu, us or "
         "br, those of Europe, the United States or Brazil alone",
         [](commandline& line, const char* name) { line.settings.region = parseregion(name); }},
        {"min-score", 0, "S",
         "leave out variant 3's crops whose score is below S (0 to 1); the other engines give no score and keep "
         "all their crops",
         [](commandline& line, const char* value) { line.settings.minscore = parsefraction("--min-score", value); }},
        {"min-confidence", 0, "C",
         "leave out the crops whose text was read with a confidence below C (0 to 1), and those read as no plate "
         "or not read at all",
         [](commandline& line, const char* value) {
             line.settings.minconfidence = parsefraction("--min-confidence", value);
         }},
        {"truth", 0, "PATH",
         "evaluate against ground truth: files NAME.txt at or under PATH, one line per plate: "
         "NAME.jpg<TAB>x<TAB>y<TAB>width<TAB>height<TAB>TEXT. A plate is found by a crop whose region overlaps its "
         "box with an intersection over union of at least 0.5; its text is read right when its best crop reads as "
         "TEXT, O and 0 counting as one character",
         [](commandline& line, const char* path) { line.settings.truth = path; }},
        // Videos and streams.
        {"every", 0, "N", "videos: search every Nth frame only",
         [](commandline& line, const char* n) {
             line.settings.every = parsecount(n, "--every wants a number of frames of 1 or more");
         }},
        {"fps", 0, "F", "videos: search at most F frames a second of video",
         [](commandline& line, const char* f) {
             line.settings.fps = parseseconds(f, false, "--fps wants a number of frames a second above 0");
         }},
        {"track-end", 0, "S", "videos: a plate not seen for S seconds has left (default 1)",
         [](commandline& line, const char* s) {
             line.settings.tracking.endseconds = parseseconds(s, false, "--track-end wants seconds above 0");
         }},
        {"min-frames", 0, "N", "videos: a plate seen in fewer than N frames is noise (default 3)",
         [](commandline& line, const char* n) {
             line.settings.tracking.leastframes = parsecount(n, "--min-frames wants a number of frames of 1 or more");
         }},
        {"merge", 0, "S",
         "videos: the same text seen again at the same place within S seconds of its event is that event still "
         "(default 10)",
         [](commandline& line, const char* s) {
             // Zero is accepted here and for --reconnect; --fps, --track-end and --timeout refuse
             // it.
             line.settings.tracking.mergeseconds = parseseconds(s, true, "--merge wants seconds, 0 or more");
         }},
        {"frames", 0, "", "videos: with --json, also a line per searched frame with its plates",
         [](commandline& line, const char*) { line.settings.frames = true; }},
        {"annotate", 0, "OUT",
         "videos: write each video with every tracked plate's box and text drawn to OUT (a folder: OUT/NAME.mp4 "
         "for each)",
         [](commandline& line, const char* out) { line.settings.annotate = out; }},
        {"reconnect", 0, "S",
         "streams: one that drops is opened again after 0.5 s, then after twice the pause before, up to S seconds "
         "(default 30; 0: a drop ends it)",
         [](commandline& line, const char* s) {
             line.settings.reconnect = parseseconds(s, true, "--reconnect wants seconds, 0 or more");
         }},
        {"timeout", 0, "S", "videos and streams: the longest wait for one to open or send (default 10)",
         [](commandline& line, const char* s) {
             line.settings.timeout = parseseconds(s, false, "--timeout wants seconds above 0");
         }},
        {"help", 0, "", "this text", [](commandline& line, const char*) { line.what = request::help; }},
        {"version", 0, "", "the program's version", [](commandline& line, const char*) { line.what = request::version; }},
    };
    return rows;
}

// How an option is written on the command line: "-e", "--json".
std::string spelling(const optionrow& row)
{
    // A short row's `name` is null and must not be appended to a string, hence the test on
    // `letter`.
    return row.letter ? std::string("-") + row.letter : std::string("--") + row.name;
}

// The row of a code getopt_long returned: a short letter, or a long
// option's place in the table from firstlongcode on.
const optionrow& rowofcode(int code)
{
    // Takes only codes that came from the table. The search for a letter is dereferenced
    // unchecked, which holds because getopt_long returns just the letters `parseoptions` gave it
    // from these same rows. Front end codes, from 1000 on, have no row and must be dealt with
    // before this is called.
    const std::vector<optionrow>& rows = optiontable();
    if (code >= firstlongcode)
        return rows.at(static_cast<std::size_t>(code - firstlongcode));
    return *std::find_if(rows.begin(), rows.end(), [&](const optionrow& row) { return row.letter == code; });
}

// The option getopt_long stopped at: optopt holds a short option's letter
// (which may sit inside a cluster such as -rx) or a long one's code, argv a
// long option that is none.
std::string offending(char** argv)
{
    // For an unknown x in -rx this names "-x", where the word in argv would give the whole
    // cluster.
    if (optopt > 0 && optopt < firstlongcode)
        return std::string("-") + static_cast<char>(optopt);
    // With --region as the last word and no argument, `optopt` is 256 + 9 = 265, which leads back
    // to "--region".
    if (optopt >= firstlongcode && optopt < frontendcode)
        return spelling(rowofcode(optopt));
    // Reached for an unknown long name, where `optopt` is 0, and for a front end's option lacking
    // its argument. getopt_long has already stepped past the word, so it lies one before `optind`.
    return argv[optind - 1];
}

// The words before the operands (getopt_long has moved the options in front
// of them), without the "--" that ends them.
std::vector<std::string> optionwords(int argc, char** argv)
{
    // Valid only once getopt_long has returned -1, when the reordering is complete. `a.jpg -r
    // b.jpg -j 4` has by then become `-r -j 4 a.jpg b.jpg` with `optind` 4, and the words are -r,
    // -j and 4.
    std::vector<std::string> words(argv + 1, argv + std::min(optind, argc));
    if (!words.empty() && words.back() == "--")
        words.pop_back();
    return words;
}

// The combinations that make no sense, each refused with the reason.
void checkcombinations(const options& settings)
{
    // Checked after all options are read, so that the result does not depend on the order they
    // were given in.
    if (settings.output.empty())
        throw usageerror("-o wants a folder, not an empty name");
    // Tests whether a threshold was given, not its value: --min-confidence 0 with --no-read is
    // refused too.
    if (settings.minconfidence && !settings.read)
        throw usageerror("--min-confidence needs the texts: it cannot be used with --no-read");
}

// Words filled into lines of `width`, each but the first begun with `indent`.
std::string wrapped(const std::string& text, std::size_t start, std::size_t width, const std::string& indent)
{
    // Reading word by word turns any run of blanks in the text into a single space. `start` is the
    // column the caller's own text has already reached on the first line.
    std::istringstream words(text);
    std::string lines;
    std::size_t column = start;
    for (std::string word; words >> word; column += word.size()) {
        if (!lines.empty()) {
            // The 1 is the space before the word. At column 70 with a width of 79, a word of 8
            // letters fits exactly and one of 9 starts a new line. Words are never split, so one
            // longer than the line sticks out.
            const bool fits = column + 1 + word.size() <= width;
            lines += fits ? std::string(" ") : "\n" + indent;
            column = fits ? column + 1 : indent.size();
        }
        lines += word;
    }
    return lines;
}

}  // namespace

// Reorders the pointers in `argv` while parsing and copies the texts it keeps, so the result does
// not depend on `argv` afterwards. Throws `usageerror` for the first problem met. After --help or
// --version the settings are incomplete and only `what` should be used.
commandline parseoptions(int argc, char** argv, const frontend& front)
{
    commandline line;
    line.settings.workers = corecount();

    // Short letters, each followed by ':' when it takes an argument, and the
    // long names, each with a code that leads back to its row.
    std::string letters = ":";  // a missing argument reported as ':', so that the message is ours
    // These entries point into the option table and into `front.ownoptions`, both of which stay
    // unchanged during the loop.
    std::vector<option> longoptions;
    const std::vector<optionrow>& rows = optiontable();
    // With the present rows the letters come out as ":e:o:rj:".
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const int argument = rows[k].argument.empty() ? no_argument : required_argument;
        if (rows[k].letter)
            letters += std::string(1, rows[k].letter) + (argument == required_argument ? ":" : "");
        else
            longoptions.push_back({rows[k].name, argument, nullptr, firstlongcode + static_cast<int>(k)});
    }
    for (std::size_t k = 0; k < front.ownoptions.size(); ++k)
        longoptions.push_back({front.ownoptions[k].c_str(), required_argument, nullptr, frontendcode + static_cast<int>(k)});
    // getopt_long finds the end of the array by this all-zero entry.
    longoptions.push_back({nullptr, 0, nullptr, 0});

    // Options anywhere among the operands, as GNU's tools take them; "--"
    // ends them.
    opterr = 0;
    // getopt keeps its position in this global; without the reset, a second parse in the same
    // process would begin where the last one stopped.
    optind = 1;
    int code;
    // getopt_long also accepts a long name cut short while it is unambiguous, such as --over for
    // --overview. A new row can therefore make a shortening that used to work ambiguous.
    while ((code = getopt_long(argc, argv, letters.c_str(), longoptions.data(), nullptr)) != -1) {
        if (code == ':')
            throw usageerror("option '" + offending(argv) + "' needs an argument");
        if (code == '?')
            throw usageerror("unknown option '" + offending(argv) + "'");
        // Must precede `rowofcode`, which has no row for these codes. `optarg` is set here because
        // every front end option requires an argument.
        if (code >= frontendcode) {
            line.frontendvalues.emplace_back(front.ownoptions[static_cast<std::size_t>(code - frontendcode)], optarg);
            continue;
        }
        if (code == 'j' && !front.workers)
            throw usageerror("option '-j' sets platefind's worker processes; it is not taken here");
        rowofcode(code).apply(line, optarg);
        // Leaves before the checks below, so `platefind --help` works without an operand. Options
        // after it are not looked at, but a bad one before it has already thrown.
        if (line.what != request::run)
            return line;
    }
    options& settings = line.settings;
    checkcombinations(settings);
    // Fills in the default without touching `enginesgiven`, which stays false.
    if (settings.engines.empty())
        for (const platefind::engine& e : platefind::engines())
            settings.engines.push_back(&e);
    // Both this and the operands rely on the final `optind`: option words lie before it, operands
    // from it on.
    line.optionwords = optionwords(argc, argv);
    settings.operands.assign(argv + optind, argv + argc);
    if (settings.operands.empty())
        throw usageerror("no picture or folder given");
    return line;
}

// One block per row in table order, with the explanation filled into the right-hand column.
std::string optionshelp()
{
    std::string text;
    for (const optionrow& row : optiontable()) {
        std::string synopsis = "  " + spelling(row) + (row.argument.empty() ? "" : " " + row.argument);
        // Pads to column 22 but leaves at least two blanks. "  --min-confidence C" has 20
        // characters and just reaches it; a synopsis of 25 would grow to 27, and only its
        // following lines would start at 22. The padded length goes to `wrapped` as the starting
        // column, so the first line breaks correctly in either case.
        synopsis += std::string(std::max(explanationcolumn, synopsis.size() + 2) - synopsis.size(), ' ');
        text += synopsis + wrapped(row.explanation, synopsis.size(), linewidth, std::string(explanationcolumn, ' ')) +
                "\n";
    }
    return text;
}

// Only the option rows pass through `wrapped`; the paragraphs before and after them carry their
// own line breaks and must be broken again by hand when their wording changes.
std::string helptext()
{
    std::string text = "usage: platefind [OPTIONS] PICTURE|FOLDER|VIDEO|ADDRESS...\n"
                       "Runs the licence-plate engines on pictures and writes the plate crops each one finds.\n"
                       "A folder means the picture files in it, in name order. Options may stand anywhere\n"
                       "among the pictures; -- ends them.\n"
                       "A video file, a stream address (rtsp://, http://) or a camera (/dev/videoN) is read\n"
                       "frame by frame by variant 3 (or the engines -e names): each plate is followed across\n"
                       "the frames and reported once, as it leaves, with its text voted over them; with -o\n"
                       "its crop is written as DIR/NAME/event_N.jpg (with --overview also its frame,\n"
                       "event_N_overview.jpg). Ctrl+C or SIGTERM ends the videos, reporting every plate\n"
                       "still in sight.\n"
                       "\n";
    return text + optionshelp() + "\n"
                  "Exit status: 0 every picture was processed (plates found or not), 1 a picture or\n"
                  "path could not be read, an engine failed or a result could not be written (each\n"
                  "is named on standard error), 2 bad usage.\n";
}

}  // namespace platefindtool
