// What the batch front ends (platefind, the Dask runner) tell about a batch
// of pictures: the paths that could not be read, then each picture's runs in
// the pictures' order, whatever order they arrive in, as text lines, JSON
// lines or CSV rows, with the failures on standard error; a progress line on
// a terminal; the summary; and the evaluation against ground truth.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/evaluation.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/pictures.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platefind {

struct reportsettings {
    std::string program;                 // what each message on standard error starts with
    std::vector<const engine*> engines;  // each picture's runs, in this order
    bool json = false;                   // JSON lines instead of text lines and a summary
    std::optional<truthset> truth;       // to evaluate the runs against
    bool read = true;                    // the runs read the plates' texts: the evaluation scores them
    bool csv = false;                    // CSV rows instead of text lines and a summary (not with json)
};

// Where the report goes: each call hands on text to be shown at once.
struct reportstreams {
    std::function<void(const std::string&)> out;  // standard output
    std::function<void(const std::string&)> err;  // standard error
    bool terminal = false;                        // standard error is one: the progress line is shown
};

class batchreport {
public:
    // The pictures, each with its results folder (empty when nothing is
    // written there). `unread`: the paths that could not be read, which fail
    // the batch.
    batchreport(reportsettings settings, std::vector<std::string> pictures, std::vector<std::string> folders,
                std::vector<unreadpath> unread, reportstreams streams);

    // Names the paths that could not be read (with JSON also as lines of
    // their own), starts the clock and shows the progress line.
    void start();
    // The run of picture `index`, in any order: printed once those of the
    // pictures before it are. Throws std::out_of_range for an index that is
    // no picture's, std::logic_error for a picture that has its run.
    void arrived(std::size_t index, picturerun run);
    // The same as encoderun's bytes, from a worker process or machine; bytes
    // that decoderun refuses (a worker of another build's) fail the picture
    // with decoderun's reason.
    void arrived(std::size_t index, const std::string& bytes);
    // Picture `index` was not processed: each engine's run failed for `reason`.
    void lost(std::size_t index, const std::string& reason);
    // The batch ends before every picture's run has arrived (the runner lost
    // what ran them): says once why, with how many pictures are not done,
    // then tells the runs that arrived in the pictures' order and names each
    // missing picture as not done (not as failed). Runs that arrive after it
    // are refused (std::logic_error); the batch is not processed.
    void stop(const std::string& reason);
    // A message of the runner's on standard error, the progress line taken
    // away for it and shown again.
    void tell(const std::string& message);
    // After every picture's run, or after stop: takes the progress line away
    // and tells the summary (with text lines) and the evaluation of the runs
    // that arrived. True when every operand and picture was processed. Throws
    // std::logic_error while a picture's run is missing.
    bool finish();

private:
    void printready();
    void showprogress();
    void clearprogress();

    reportsettings settings_;
    std::vector<std::string> pictures_, folders_;
    std::vector<unreadpath> unread_;
    reportstreams streams_;
    std::vector<std::optional<picturerun>> runs_;
    std::size_t printed_ = 0, arrived_ = 0;
    bool anyfailed_ = false;
    bool progressshown_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace platefind
