// The parts of platefind: the command line, the pictures it names, one
// picture's run through the engines, the worker processes that run pictures in
// parallel, and what is printed and evaluated afterwards.
#pragma once

#include <opencv2/core.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platefindtool {

// ---- the command line (options.cpp)

struct options {
    std::vector<std::string> engines;  // engine names in the order asked, each once
    std::string output = "platefind-out";
    bool json = false;
    bool overview = false;
    bool recursive = false;
    std::optional<std::string> truth;
    unsigned workers = 1;
    std::vector<std::string> operands;  // pictures and folders
};

enum class request { run, help, version };

struct commandline {
    request what = request::run;
    options settings;
};

// Bad usage: the message says what was wrong in one line.
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

commandline parseoptions(int argc, char** argv);
const char* helptext();

// ---- the pictures (pictures.cpp)

// The picture files the operands name: a file as it is, a folder as the
// picture files in it in name order (with `recursive`, those of its subfolders
// too, each at its name's place). Operands that do not exist are reported in
// `missing` as "path: reason".
std::vector<std::string> collectpictures(const std::vector<std::string>& operands, bool recursive,
                                         std::vector<std::string>& missing);
// One folder per picture under `output`: the picture's name without its
// extension, with "-2", "-3", ... added when an earlier picture took the name.
std::vector<std::string> picturefolders(const std::vector<std::string>& pictures, const std::string& output);

// ---- one picture's run (engines.cpp, overview.cpp)

// Where a crop lies in the picture's pixels: variant 1's rotated rectangle or
// the upright one of variants 2 and 3.
using region = std::variant<cv::RotatedRect, cv::Rect>;

// The region's four corners in order around it.
std::vector<cv::Point2f> regioncorners(const region& position);

struct crop {
    std::size_t number;  // the number in the crop file's name
    std::string file;
    bool written;
    region position;
    std::optional<float> score;  // variant 3's, how sure its network is
};

struct enginerun {
    std::string engine;
    int result = -1;
    double milliseconds = 0;
    std::string error;  // why the run failed; empty when result is 1
    std::vector<crop> crops;
};

struct picturerun {
    std::string error;            // why the picture as a whole was not processed
    std::vector<enginerun> runs;  // one per engine asked for, in that order
};

// Runs the chosen engines on one picture, writing their crops into `folder`
// (made here, emptied of those engines' earlier crops). Nothing is left
// behind for a picture that cannot be read.
picturerun runpicture(const options& settings, const std::string& picture, const std::string& folder);
// A picture that was not processed: each engine's run failed for `reason`.
picturerun failedrun(const std::vector<std::string>& engines, const std::string& reason);
// Each failure of a picture's run on its own line, naming the picture.
void printfailures(std::FILE* out, const std::string& picture, const picturerun& run);

// The picture with each crop's region drawn and numbered in its engine's
// colour, and a key of the engines in the top left corner.
cv::Mat drawoverview(const cv::Mat& picture, const std::vector<enginerun>& runs);

// ---- between the worker processes and the main one (wire.cpp, workers.cpp)

std::string encoderun(const picturerun& run);
// Throws std::runtime_error for bytes that encoderun did not make.
picturerun decoderun(const std::string& bytes);

// Runs work(0) ... work(count - 1) in `workers` forked processes, each one
// picture at a time. In this process, done(i, bytes) gets each result as it
// comes, in any order; lost(i, reason) is called instead when a worker ended
// during work i (a new worker takes over the rest).
void runinworkers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)>& work,
                  const std::function<void(std::size_t, const std::string&)>& done,
                  const std::function<void(std::size_t, const std::string&)>& lost);

// ---- progress on a terminal (progress.cpp)

// One self-updating line on standard error: done/total, pictures per second,
// time left. Does nothing when standard error is not a terminal.
class progressline {
public:
    explicit progressline(std::size_t total);
    void show(std::size_t done);
    // Takes the line away, before other output or at the end.
    void clear();

private:
    bool shown_ = false;
    bool enabled_;
    std::size_t total_;
    double start_;
};

// ---- output (report.cpp, json.cpp)

// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string jsonstring(const std::string& text);
// A JSON number in the shortest digits that read back as the same value,
// null for infinities and NaN.
std::string jsonnumber(double value);
std::string jsonnumber(float value);

// One line per engine: picture, engine, crops found, milliseconds.
void printrun(std::FILE* out, const std::string& picture, const picturerun& run);
// One JSON object per engine, one per line.
void printjsonrun(std::FILE* out, const std::string& picture, const std::string& folder, const picturerun& run);
// True when the picture or one of its engines' runs failed.
bool failed(const picturerun& run);
// Pictures, failures, time, and per engine crops and median time.
void printsummary(std::FILE* out, const std::vector<picturerun>& runs, double seconds);
// The middle value (the mean of the two middle ones), 0 for none.
double median(std::vector<double> values);

// ---- evaluation against ground truth (evaluation.cpp)

// Plate boxes by picture file name, each list with the folder of the file it
// came from.
struct truthfile {
    std::string folder;
    std::vector<cv::Rect> boxes;
};
using truthset = std::map<std::string, std::vector<truthfile>>;

// Every NAME.txt file at or under `path`; throws std::runtime_error naming the
// file and line of a line that is not "NAME.jpg x y width height TEXT".
truthset readtruth(const std::string& path);
// The boxes of a picture, or null when no truth file names it (or several
// name it and none lies beside the picture).
const std::vector<cv::Rect>* truthfor(const truthset& truth, const std::string& picture);
// Intersection over union of a crop's region and a plate's box, as polygons
// (regions.cpp).
double overlap(const region& position, const cv::Rect& box);

struct score {
    std::string engine;
    std::size_t pictures = 0;  // with ground truth
    std::size_t plates = 0;
    std::size_t found = 0;
    std::size_t crops = 0;
    std::size_t unmatched = 0;
    std::vector<double> milliseconds;
};
std::vector<score> evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                            const std::vector<picturerun>& runs, const std::vector<std::string>& engines);
void printscores(std::FILE* out, const std::vector<score>& scores);
std::string jsonscores(const std::vector<score>& scores);

}  // namespace platefindtool
