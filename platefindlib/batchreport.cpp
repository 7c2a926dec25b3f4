/*
 * Runs of a batch's pictures arrive in whatever order they finish and leave as a report in the
 * pictures' order. Each run waits in its picture's slot of runs_ until printed_, the first slot
 * not yet reported, reaches it; the string overload of arrived and lost both end in the same
 * arrived, which keeps that rule. start comes first, then the runs, and finish once the slots have
 * been passed, or stop has passed over the empty ones. Results go to one stream and messages to
 * the other, and the progress line is wiped before either is written so that they do not share a
 * terminal line.
 */
#include "platefindlib/batchreport.h"

#include "platefindlib/csv.h"
#include "platefindlib/formatted.h"
#include "platefindlib/json.h"
#include "platefindlib/readplates.h"
#include "platefindlib/wire.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace platefind {
namespace {

const char* plural(std::size_t count)
{
    // Zero takes the plural too, as in "0 crops".
    return count == 1 ? "" : "s";
}

// The plates' texts in their order, "-" for a plate read as no plate and
// "?" for one not read; nothing when none was read.
std::string platetexts(const std::vector<plate>& plates)
{
    std::string texts;
    for (const plate& p : plates) {
        const std::string text = showntext(p);
        texts += " " + (text.empty() ? std::string("?") : text);
    }
    const bool anyread = std::any_of(plates.begin(), plates.end(), [](const plate& p) { return p.reading.has_value(); });
    // Each text already brings one space, so this second one sets the list off from the time:
    // plates AB12 and an unread one give "  AB12 ?".
    return anyread ? " " + texts : "";
}

// The crops whose file was asked for and not written.
std::size_t notwritten(const std::vector<plate>& plates)
{
    // An empty file name means no crop file was asked for, so such a plate is not counted as lost.
    return static_cast<std::size_t>(
        std::count_if(plates.begin(), plates.end(), [](const plate& p) { return !p.file.empty() && !p.written; }));
}

// Whether the engine's run got as far as its plates, whatever became of
// their files.
bool completed(const enginerun& e)
{
    return e.result == outcome::found || e.result == outcome::notwritten;
}

// One line per engine: picture, engine, crops found (and those whose file
// was not written), milliseconds and the plates' texts.
std::string textlines(const std::string& picture, const picturerun& run)
{
    std::string lines;
    for (const enginerun& e : run.runs) {
        if (!completed(e)) {
            lines += formatted("%s  %s  failed\n", picture.c_str(), e.which->name);
            continue;
        }
        const std::size_t lost = notwritten(e.plates);
        // The inner formatted's temporary string lives until the end of this whole statement, so
        // its c_str() stays valid for the call.
        lines += formatted("%s  %s  %zu crop%s%s  %.0f ms%s\n", picture.c_str(), e.which->name, e.plates.size(),
                           plural(e.plates.size()), lost ? formatted(" (%zu not written)", lost).c_str() : "",
                           e.milliseconds, platetexts(e.plates).c_str());
    }
    return lines;
}

// One engine's line of the summary: its crops, the pictures it completed,
// the crop files not written, the pictures it failed on, and its median
// time.
std::string engineline(const std::vector<picturerun>& runs, std::size_t k)
{
    std::size_t crops = 0, pictures = 0, lost = 0, failures = 0;
    std::vector<double> times;
    for (const picturerun& run : runs) {
        // Engines are matched by position, so every run must hold its engines in the same order,
        // with at least k + 1 of them.
        const enginerun& e = run.runs[k];
        if (!completed(e)) {
            ++failures;
            continue;
        }
        crops += e.plates.size();
        ++pictures;
        lost += notwritten(e.plates);
        // Only completed runs give a time, so failures do not shift the median.
        times.push_back(e.milliseconds);
    }
    std::string line = formatted("%s: %zu crop%s in %zu picture%s", runs.front().runs[k].which->name, crops,
                                 plural(crops), pictures, plural(pictures));
    if (lost > 0)
        line += formatted(", %zu crop file%s not written", lost, plural(lost));
    if (failures > 0)
        line += formatted(", %zu failed", failures);
    if (const std::optional<double> time = median(times))
        line += formatted(", median %.0f ms per picture", *time);
    return line + "\n";
}

// Pictures, failures, pictures not done, paths not read, time, and each
// engine's line over the runs that arrived.
std::string summary(const std::vector<picturerun>& runs, std::size_t total, std::size_t unread, double seconds)
{
    const auto failures = std::count_if(runs.begin(), runs.end(), failed);
    // The total counts all the batch's pictures while runs holds only those that arrived: 3 runs
    // of 5 pictures add ", 2 not done".
    std::string text = formatted("%zu picture%s in %.1f s, %td failed", total, plural(total), seconds, failures);
    if (runs.size() < total)
        text += formatted(", %zu not done", total - runs.size());
    if (unread > 0)
        text += formatted(", %zu path%s could not be read", unread, plural(unread));
    text += "\n";
    // The emptiness test must come first: after a stop with no run arrived, front() would have
    // nothing to refer to.
    for (std::size_t k = 0; !runs.empty() && k < runs.front().runs.size(); ++k)
        text += engineline(runs, k);
    return text;
}

}  // namespace

// runs_ is sized from the member pictures_, as the parameter has been moved from by then; this
// relies on pictures_ being declared before runs_ in the class.
batchreport::batchreport(reportsettings settings, std::vector<std::string> pictures, std::vector<std::string> folders,
                         std::vector<unreadpath> unread, reportstreams streams)
    : settings_(std::move(settings)),
      pictures_(std::move(pictures)),
      folders_(std::move(folders)),
      unread_(std::move(unread)),
      streams_(std::move(streams)),
      runs_(pictures_.size()),
      start_(std::chrono::steady_clock::now())
{
}

void batchreport::start()
{
    for (const unreadpath& missing : unread_) {
        streams_.err(settings_.program + ": " + missing.path + ": " + missing.reason + "\n");
        if (settings_.json)
            streams_.out(jsonunread(missing));
    }
    if (settings_.csv)
        streams_.out(csvheader());
    // The clock is set again here, so time between construction and start does not count in the
    // rate or the summary.
    start_ = std::chrono::steady_clock::now();
    showprogress();
}

void batchreport::arrived(std::size_t index, picturerun run)
{
    if (stopped_)
        throw std::logic_error("picture " + std::to_string(index) + "'s run has arrived after the batch stopped");
    // at() also checks the index, throwing std::out_of_range before anything changes, which lets
    // the lines below use plain indexing.
    if (runs_.at(index))
        throw std::logic_error("picture " + std::to_string(index) + "'s run has arrived already");
    runs_[index] = std::move(run);
    ++arrived_;
    clearprogress();
    printready();
    showprogress();
}

void batchreport::arrived(std::size_t index, const std::string& bytes)
{
    picturerun run;
    try {
        run = decoderun(bytes);
    } catch (const std::runtime_error& refused) {
        run = failedrun(settings_.engines, refused.what());
    }
    // Outside the try, so that an error thrown while reporting is not taken for bytes that could
    // not be decoded.
    arrived(index, std::move(run));
}

void batchreport::lost(std::size_t index, const std::string& reason)
{
    arrived(index, failedrun(settings_.engines, reason));
}

void batchreport::stop(const std::string& reason)
{
    if (stopped_)
        return;
    // Must be set before printready, whose loop passes over empty slots only once the batch has
    // stopped.
    stopped_ = true;
    clearprogress();
    const std::size_t missing = runs_.size() - arrived_;
    streams_.err(settings_.program + ": " + reason + ": " +
                 formatted("%zu of %zu picture%s not done\n", missing, runs_.size(), plural(runs_.size())));
    printready();
}

void batchreport::tell(const std::string& message)
{
    // Remembered because clearprogress resets the flag; without it a message before start or after
    // stop would bring up a progress line.
    const bool shown = progressshown_;
    clearprogress();
    streams_.err(settings_.program + ": " + message + "\n");
    if (shown)
        showprogress();
}

void batchreport::printready()
{
    // Stops at the first empty slot and resumes there next time: if runs arrive as 2, 0, 1, the
    // first prints nothing, the second prints picture 0, and the third prints 1 and 2.
    for (; printed_ < runs_.size() && (runs_[printed_] || stopped_); ++printed_) {
        if (!runs_[printed_]) {
            streams_.err(settings_.program + ": " + pictures_[printed_] + ": not done\n");
            continue;
        }
        const picturerun& run = *runs_[printed_];
        for (const std::string& failure : failures(pictures_[printed_], run))
            streams_.err(settings_.program + ": " + failure + "\n");
        for (const std::string& warning : warnings(pictures_[printed_], run))
            streams_.err(settings_.program + ": " + warning + "\n");
        // Gathered here for finish's result; pictures not done do not count as failed, but
        // stopped_ makes finish return false for them.
        anyfailed_ = anyfailed_ || failed(run);
        streams_.out(settings_.json ? jsonlines(pictures_[printed_], folders_[printed_], run)
                     : settings_.csv ? csvrows(pictures_[printed_], run)
                                     : textlines(pictures_[printed_], run));
    }
}

bool batchreport::finish()
{
    // printed_ reaches the end only when no slot is empty or stop has run, so this one test covers
    // both ways to end.
    if (printed_ < runs_.size())
        throw std::logic_error("the batch's report is finished before picture " + std::to_string(printed_) +
                               "'s run has arrived");
    clearprogress();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::vector<picturerun> runs;
    std::vector<std::string> done;
    // Closes the gaps left by missing runs while keeping done and runs in step, so that entry i of
    // both is the same picture for evaluate.
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i]) {
            runs.push_back(*runs_[i]);
            done.push_back(pictures_[i]);
        }
    }
    const bool textonly = !settings_.json && !settings_.csv;
    if (textonly)
        streams_.out(summary(runs, runs_.size(), unread_.size(), seconds));
    if (settings_.truth) {
        const evaluation scores = evaluate(*settings_.truth, done, runs, settings_.engines, settings_.read);
        // With JSON or CSV standard output carries them alone; the table
        // goes to the person watching.
        (textonly ? streams_.out : streams_.err)(scoretable(scores));
        if (settings_.json)
            streams_.out(jsonscores(scores));
    }
    return unread_.empty() && !anyfailed_ && !stopped_;
}

// done/total, pictures per second, time left.
void batchreport::showprogress()
{
    if (!streams_.terminal)
        return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Returns to the line's start and erases it, with no newline, so each progress line replaces
    // the last.
    std::string line = formatted("\r\033[K%zu/%zu", arrived_, runs_.size());
    if (arrived_ > 0 && elapsed > 0.0) {
        // With 20 of 100 pictures after 10 s the rate is 2.0 and 80 / 2.0 gives 40 s left; the
        // test above keeps both divisions from having a zero divisor.
        const double rate = static_cast<double>(arrived_) / elapsed;
        line += formatted("  %.1f pictures/s  %.0f s left", rate, static_cast<double>(runs_.size() - arrived_) / rate);
    }
    streams_.err(line);
    progressshown_ = true;
}

void batchreport::clearprogress()
{
    // Off a terminal the flag is never set, so no escape codes reach a redirected standard error.
    if (!progressshown_)
        return;
    streams_.err("\r\033[K");
    progressshown_ = false;
}

}  // namespace platefind
