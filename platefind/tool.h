// The parts of platefind over the detection library's runs of pictures: the
// command line, the worker processes that run pictures in
// parallel, and what is printed and evaluated afterwards.
#pragma once

#include "platefindlib/pictureruns.h"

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

using platefind::crop;
using platefind::enginerun;
using platefind::picturerun;
using platefind::region;
using platefind::failed;
using platefind::jsonnumber;
using platefind::jsonstring;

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

// ---- output (report.cpp)

// One line per engine: picture, engine, crops found, milliseconds.
void printrun(std::FILE* out, const std::string& picture, const picturerun& run);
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
// Intersection over union of a crop's region and a plate's box, as polygons.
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
