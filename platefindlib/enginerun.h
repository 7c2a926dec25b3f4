// One engine's run on one picture: its plates, where each lies, its crop's
// pixels and, when a folder is given, its crop file as the engine's
// getlicplate writes it, or why the run failed. What every front end uses;
// the window only for the texts of the crops its engines' libraries wrote.
#pragma once

#include "common/enginecommon.h"
#include "common/plate.h"
#include "platefindlib/engines.h"
#include "platefindlib/readplates.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace platefind {

enum class outcome {
    found,        // every plate found (perhaps none) and every crop file written
    unreadable,   // the picture cannot be read
    failed,       // the libraries raised an error, or the picture was not processed
    notwritten,   // a crop file could not be written; the plates are all there
};

struct enginerun {
    const engine* which = nullptr;  // the table's entry
    outcome result = outcome::failed;
    std::string error;              // why, empty for outcome::found
    std::vector<plate> plates;      // best first for v2 and v3, by number for v1
    double milliseconds = 0;        // of reading (for a file), finding and reading the texts
    // The picture's loadedpicture::warning: it is damaged, and the plates
    // are those of the part that could be decoded. Empty for a whole one.
    std::string warning{};
};

// What a run does beyond finding the plates.
struct runoptions {
    bool read = true;  // each plate's text read from the photo (readplates)
    plateregion region = plateregion::any;  // the formats that rank its alternatives
    // Plates left out, their crop files not written: those with a score
    // below minscore (an engine without scores keeps all its plates), and
    // those not read with a text at a confidence of at least minconfidence
    // (a plate read as no plate, or not read, is left out).
    std::optional<float> minscore{};
    std::optional<float> minconfidence{};
    bool crops = true;  // runpicture writes each plate's crop file into the picture's folder
    // The second that variant 1 seeds every draw from, as it took it from
    // the clock in another run (of getlicplate) that is to be cut again; the
    // clock's own when nothing is given.
    std::optional<unsigned> second{};
};

// Why the file cannot be opened as a picture ("is a folder", the system's
// reason), or nothing when it can; whether its content is one is the
// reader's to say.
std::string fileproblem(const std::string& picture);

// The number getlicplate returns for an outcome: 1 or -1.
int entryresult(outcome result);

// The picture as the engines take it (8-bit BGR): the file read as
// getlicplate reads it (readpicturefile), or a picture in memory (8-bit,
// grey, BGR or BGRA). No pixels when it cannot be, with the reason: for a
// file fileproblem's, else readpicturefile's; for one in memory, what it
// lacks, or toolarge's reason.
loadedpicture loadpicture(const std::string& picture);
loadedpicture loadpicture(const cv::Mat& picture);

// Runs the engine on the picture file or the picture in memory, loaded by
// loadpicture (one that cannot be is unreadable, with the reason), and
// unless told otherwise reads each plate's text. With a folder, each crop is
// written there as getlicplate writes it (same name, same bytes). Safe to
// call from several threads at once; the floating-point environment is the
// engines' own during the call and the caller's again after it. Throws
// nothing.
enginerun runengine(const engine& which, const std::string& picture, const std::string& folder = {},
                    const runoptions& options = {});
enginerun runengine(const engine& which, const cv::Mat& picture, const std::string& folder = {},
                    const runoptions& options = {});

}  // namespace platefind
