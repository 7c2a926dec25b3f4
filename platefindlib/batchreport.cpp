#include "platefindlib/batchreport.h"

#include "platefindlib/formatted.h"
#include "platefindlib/json.h"
#include "platefindlib/readplates.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace platefind {
namespace {

const char* plural(std::size_t count)
{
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
    return anyread ? " " + texts : "";
}

// One line per engine: picture, engine, crops found, milliseconds and the
// plates' texts.
std::string textlines(const std::string& picture, const picturerun& run)
{
    std::string lines;
    for (const enginerun& e : run.runs) {
        if (e.result == outcome::found)
            lines += formatted("%s  %s  %zu crop%s  %.0f ms%s\n", picture.c_str(), e.which->name, e.plates.size(),
                               plural(e.plates.size()), e.milliseconds, platetexts(e.plates).c_str());
        else
            lines += formatted("%s  %s  failed\n", picture.c_str(), e.which->name);
    }
    return lines;
}

// Pictures, failures, pictures not done, operands not read, time, and per
// engine crops and median time of the runs that arrived.
std::string summary(const std::vector<picturerun>& runs, std::size_t total, std::size_t unread, double seconds)
{
    const auto failures = std::count_if(runs.begin(), runs.end(), failed);
    std::string text = formatted("%zu picture%s in %.1f s, %td failed", total, plural(total), seconds, failures);
    if (runs.size() < total)
        text += formatted(", %zu not done", total - runs.size());
    if (unread > 0)
        text += formatted(", %zu path%s could not be read", unread, plural(unread));
    text += "\n";
    if (runs.empty())
        return text;
    for (std::size_t k = 0; k < runs.front().runs.size(); ++k) {
        std::size_t crops = 0, pictures = 0;
        std::vector<double> times;
        for (const picturerun& run : runs) {
            const enginerun& e = run.runs[k];
            crops += e.plates.size();
            pictures += e.plates.empty() ? 0 : 1;
            if (e.result == outcome::found)
                times.push_back(e.milliseconds);
        }
        const std::optional<double> time = median(times);
        text += formatted("%s: %zu crop%s on %zu picture%s, ", runs.front().runs[k].which->name, crops, plural(crops),
                          pictures, plural(pictures)) +
                (time ? formatted("median %.0f ms per picture\n", *time) : "no run completed\n");
    }
    return text;
}

}  // namespace

batchreport::batchreport(reportsettings settings, std::vector<std::string> pictures, std::vector<std::string> folders,
                         std::size_t unread, reportstreams streams)
    : settings_(std::move(settings)),
      pictures_(std::move(pictures)),
      folders_(std::move(folders)),
      unread_(unread),
      streams_(std::move(streams)),
      runs_(pictures_.size()),
      start_(std::chrono::steady_clock::now())
{
}

void batchreport::start()
{
    start_ = std::chrono::steady_clock::now();
    showprogress();
}

void batchreport::arrived(std::size_t index, picturerun run)
{
    if (stopped_)
        throw std::logic_error("picture " + std::to_string(index) + "'s run has arrived after the batch stopped");
    if (runs_.at(index))
        throw std::logic_error("picture " + std::to_string(index) + "'s run has arrived already");
    runs_[index] = std::move(run);
    ++arrived_;
    clearprogress();
    printready();
    showprogress();
}

void batchreport::lost(std::size_t index, const std::string& reason)
{
    arrived(index, failedrun(settings_.engines, reason));
}

void batchreport::stop(const std::string& reason)
{
    if (stopped_)
        return;
    stopped_ = true;
    clearprogress();
    const std::size_t missing = runs_.size() - arrived_;
    streams_.err(settings_.program + ": " + reason + ": " +
                 formatted("%zu of %zu picture%s not done\n", missing, runs_.size(), plural(runs_.size())));
    printready();
}

void batchreport::tell(const std::string& message)
{
    const bool shown = progressshown_;
    clearprogress();
    streams_.err(settings_.program + ": " + message + "\n");
    if (shown)
        showprogress();
}

void batchreport::printready()
{
    for (; printed_ < runs_.size() && (runs_[printed_] || stopped_); ++printed_) {
        if (!runs_[printed_]) {
            streams_.err(settings_.program + ": " + pictures_[printed_] + ": not done\n");
            continue;
        }
        const picturerun& run = *runs_[printed_];
        for (const std::string& failure : failures(pictures_[printed_], run))
            streams_.err(settings_.program + ": " + failure + "\n");
        anyfailed_ = anyfailed_ || failed(run);
        streams_.out(settings_.json ? jsonlines(pictures_[printed_], folders_[printed_], run)
                                    : textlines(pictures_[printed_], run));
    }
}

bool batchreport::finish()
{
    if (printed_ < runs_.size())
        throw std::logic_error("the batch's report is finished before picture " + std::to_string(printed_) +
                               "'s run has arrived");
    clearprogress();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::vector<picturerun> runs;
    std::vector<std::string> done;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i]) {
            runs.push_back(*runs_[i]);
            done.push_back(pictures_[i]);
        }
    }
    if (!settings_.json)
        streams_.out(summary(runs, runs_.size(), unread_, seconds));
    if (settings_.truth) {
        const evaluation scores = evaluate(*settings_.truth, done, runs, settings_.engines, settings_.read);
        // With JSON standard output carries JSON alone; the table goes to
        // the person watching.
        (settings_.json ? streams_.err : streams_.out)(scoretable(scores));
        if (settings_.json)
            streams_.out(jsonscores(scores));
    }
    return unread_ == 0 && !anyfailed_ && !stopped_;
}

// done/total, pictures per second, time left.
void batchreport::showprogress()
{
    if (!streams_.terminal)
        return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = formatted("\r\033[K%zu/%zu", arrived_, runs_.size());
    if (arrived_ > 0 && elapsed > 0.0) {
        const double rate = static_cast<double>(arrived_) / elapsed;
        line += formatted("  %.1f pictures/s  %.0f s left", rate, static_cast<double>(runs_.size() - arrived_) / rate);
    }
    streams_.err(line);
    progressshown_ = true;
}

void batchreport::clearprogress()
{
    if (!progressshown_)
        return;
    streams_.err("\r\033[K");
    progressshown_ = false;
}

}  // namespace platefind
