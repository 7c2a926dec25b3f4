#include "platefindlib/videorun.h"

#include "common/enginebinding.h"
#include "common/enginecommon.h"
#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace platefind {
namespace {

using steadyclock = std::chrono::steady_clock;

// seconds: the first pause before a dropped live source is opened again
constexpr double firstpause = 0.5;
// seconds: a followed plate is read again this long after its latest reading...
constexpr double readspacing = 0.2;
// ... or when it has grown this much wider since (coming closer, it shows more)
constexpr float readgrowth = 1.25f;

// a track read this many times as no plate is not followed further
constexpr std::size_t noplatereadings = 2;
// intersection over union above which two followed plates are one
constexpr double oneplace = 0.3;

enum class search { none, full, follow };

bool sameplace(const plate& a, const plate& b)
{
    const cv::Rect x = boundingbox(a.position), y = boundingbox(b.position);
    const double common = (x & y).area();
    return common > oneplace * (x.area() + y.area() - common);
}
// frames per second of an annotated video whose source states no rate
constexpr double annotatedrate = 25.0;
const cv::Scalar trackcolour(0, 200, 0);  // BGR
const cv::Scalar textbackground(0, 0, 0);

double secondssince(steadyclock::time_point start)
{
    return std::chrono::duration<double>(steadyclock::now() - start).count();
}

// Waits for `seconds` or until stopped.
void pause(double seconds, const std::atomic<bool>& stop)
{
    const auto end = steadyclock::now() + std::chrono::duration_cast<steadyclock::duration>(
                                              std::chrono::duration<double>(seconds));
    while (!stop && steadyclock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string sizetext(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Which frames are searched: every Nth, at most F a second.
class sampler {
public:
    sampler(std::size_t nth, double fps) : every(std::max<std::size_t>(1, nth)), spacing(fps > 0 ? 1.0 / fps : 0) {}
    bool take(const frametime& when)
    {
        if (when.frame % every != 0)
            return false;
        if (spacing > 0 && next && when.time < *next)
            return false;
        next = std::max(next.value_or(when.time) + spacing, when.time);
        return true;
    }

private:
    std::size_t every;
    double spacing;
    std::optional<double> next;
};

// The output video with every open track's box and text, at the source's rate.
class annotator {
public:
    annotator(const std::string& file, double sourcerate) : path(file), rate(sourcerate > 0 ? sourcerate : annotatedrate) {}
    void write(const cv::Mat& frame, const std::vector<opentrack>& tracks)
    {
        if (!writer.isOpened())
            open(frame.size());
        cv::Mat drawn;
        if (frame.size() == size)
            drawn = frame.clone();
        else
            cv::resize(frame, drawn, size);  // a stream whose size changed: the video keeps its first
        const int step = 1 + std::max(size.width, size.height) / 640;
        for (const opentrack& t : tracks) {
            cv::rectangle(drawn, cv::Rect(t.box), trackcolour, step + 1, cv::LINE_AA);
            if (t.text.empty())
                continue;
            int baseline = 0;
            const double scale = 0.5 * step;
            const cv::Size textsize = cv::getTextSize(t.text, cv::FONT_HERSHEY_SIMPLEX, scale, step, &baseline);
            const cv::Point corner(static_cast<int>(t.box.x), std::max(0, static_cast<int>(t.box.y) - textsize.height - 3 * step));
            cv::rectangle(drawn, cv::Rect(corner, cv::Size(textsize.width + 2 * step, textsize.height + 2 * step + baseline)),
                          textbackground, cv::FILLED);
            cv::putText(drawn, t.text, corner + cv::Point(step, step + textsize.height), cv::FONT_HERSHEY_SIMPLEX, scale,
                        trackcolour, step, cv::LINE_AA);
        }
        writer.write(drawn);
    }

private:
    void open(cv::Size first)
    {
        size = first;
        // The video library gives no reason when it cannot write: the system does.
        if (std::FILE* probe = std::fopen(path.c_str(), "wb"))
            std::fclose(probe);
        else
            throw std::runtime_error("cannot write the annotated video " + path + ": " + std::strerror(errno));
        // H.264 where the video library's encoder has it, MPEG-4 part 2 where not.
        for (const char* code : {"avc1", "mp4v"}) {
            const int fourcc = cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]);
            if (writer.open(path, cv::CAP_FFMPEG, fourcc, rate, size))
                return;
        }
        throw std::runtime_error("cannot write the annotated video " + path + ": no encoder for it");
    }

    std::string path;
    double rate;
    cv::Size size;
    cv::VideoWriter writer;
};

// The frame with the event's plate drawn and its text beside it.
cv::Mat eventpicture(const plateevent& e, const engine& which)
{
    enginerun shown;
    shown.which = &which;
    plate p{0, e.bestbox, std::nullopt, e.bestcrop};
    if (e.read)
        p.reading = e.reading;
    shown.plates.push_back(p);
    return drawoverview(e.bestframe, {shown});
}

// What one run keeps across the openings of its source.
class videorun {
public:
    videorun(const std::string& source, const videosettings& chosen, const videoreport& reported,
             const std::atomic<bool>& stopflag)
        : address(source), settings(chosen), report(reported), stop(stopflag),
          track(withframes(chosen)), sample(chosen.every, chosen.fps)
    {
    }

    videosummary run()
    {
        const auto start = steadyclock::now();
        double wait = firstpause;
        bool opened = false;
        while (!stop) {
            try {
                videosource source(address, settings.source, &stop);
                opened = true;
                if (!settings.annotate.empty() && !annotate)
                    annotate.emplace(settings.annotate, source.rate());
                readframes(source);
                if (summary.warning.empty())
                    summary.warning = source.warning();
                // A stream or a camera has no end of its own: one that ends has dropped.
                if (source.live() && !stop && settings.reconnect > 0)
                    throw sourceerror("the stream ended after frame " + std::to_string(summary.frames));
                break;
            } catch (const sourceerror& problem) {
                if (!opened || settings.reconnect <= 0 || !islivesource(address)) {
                    summary.error = problem.what();
                    break;
                }
                give(track.finish());
                notice(std::string(problem.what()) + "; opening it again in " + seconds(wait));
                pause(wait, stop);
                wait = std::min(wait * 2, settings.reconnect);
                ++summary.reopened;
                timebase = lasttime + wait;
            } catch (const std::exception& problem) {
                summary.error = problem.what();
                break;
            }
        }
        give(track.finish());
        summary.merged = track.merged();
        summary.work = secondssince(start);
        return summary;
    }

private:
    static trackingsettings withframes(const videosettings& settings)
    {
        trackingsettings tracking = settings.tracking;
        tracking.keepframes = settings.overview && !settings.folder.empty();
        return tracking;
    }

    static std::string seconds(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g s", value);
        return text;
    }

    void notice(const std::string& text)
    {
        if (report.notice)
            report.notice(text);
    }

    void readframes(videosource& source)
    {
        const std::size_t firstnumber = summary.frames;
        std::size_t skippedbefore = summary.skipped;
        while (source.next()) {
            frametime when = source.when();
            when.frame += firstnumber;
            when.time += timebase;
            summary.frames = when.frame + 1;
            summary.skipped = skippedbefore + source.skipped();
            lasttime = when.time;
            summary.seconds = std::round((when.time + 1.0 / (source.rate() > 0 ? source.rate() : annotatedrate)) * 1e6) / 1e6;
            if (framesize.area() > 0 && source.size() != framesize) {
                // Boxes of one size do not follow into the other.
                notice("the frame size changed from " + sizetext(framesize) + " to " + sizetext(source.size()) +
                       " at frame " + std::to_string(when.frame));
                give(track.finish());
            }
            framesize = source.size();
            const search kind = sample.take(when) ? searchfor(when) : search::none;
            if (kind != search::none)
                examineframe(source.picture(), when, kind);
            if (annotate)
                annotate->write(source.picture(), track.tracks(when.time));
        }
        summary.skipped = skippedbefore + source.skipped();
    }

    // How a frame taken by the sampling is searched: in full now and then,
    // and between those only where its open tracks lead one to expect their
    // plates; a frame with no track open between those is not looked at,
    // nor even converted from the decoder's pixels.
    search searchfor(const frametime& when)
    {
        const bool full = !settings.which->followplates || !lastfull || when.time - *lastfull >= fullsearchseconds ||
                          when.time < *lastfull;
        if (full) {
            lastfull = when.time;
            return search::full;
        }
        return track.tracks(when.time).empty() ? search::none : search::follow;
    }

    void examineframe(const cv::Mat& frame, const frametime& when, search kind)
    {
        ++summary.examined;
        std::vector<plate> plates;
        try {
            const maskedtraps masked;  // the engines' own floating-point setting
            plates = kind == search::full ? settings.which->findplates(frame, std::nullopt) : followed(frame, when);
            if (settings.read)
                readdue(frame, when, plates, kind);
        } catch (const std::exception& failure) {
            // One frame the engine cannot take does not end the video.
            if (!enginefailed)
                notice("frame " + std::to_string(when.frame) + ": the engine failed: " + failure.what());
            enginefailed = true;
            plates.clear();
        }
        if (report.frame)
            report.frame(when, plates);
        give(track.feed(frame, when, plates));
    }

    // The plates found near where the open tracks expect theirs, numbered by
    // their track. A track read as no plate more than once is not followed: a
    // sign or a lamp ends as noise. Where two tracks' plates turn out one,
    // the one seen last keeps it: the other's plate is gone, and another came
    // into its place.
    std::vector<plate> followed(const cv::Mat& frame, const frametime& when)
    {
        const std::vector<opentrack> open = track.tracks(when.time);
        std::vector<cv::Rect2f> expected;
        std::vector<std::size_t> which;
        for (std::size_t k = 0; k < open.size(); ++k)
            if (!(open[k].text.empty() && open[k].readings >= noplatereadings)) {
                expected.push_back(open[k].expected);
                which.push_back(k);
            }
        std::vector<plate> plates;
        std::vector<std::optional<plate>> found = settings.which->followplates(frame, expected);
        for (std::size_t k = 0; k < found.size(); ++k)
            if (found[k]) {
                found[k]->number = which[k];
                plates.push_back(std::move(*found[k]));
            }
        std::stable_sort(plates.begin(), plates.end(), [&](const plate& a, const plate& b) {
            return open[a.number].lastseen > open[b.number].lastseen;
        });
        std::vector<plate> kept;
        for (plate& p : plates)
            if (std::none_of(kept.begin(), kept.end(), [&](const plate& k) { return sameplace(k, p); }))
                kept.push_back(std::move(p));
        return kept;
    }

    // Reads the plates of a full search, and of a followed frame those whose
    // track has gone unread for readspacing or grown by readgrowth since, or
    // comes back after hiding: a plate's text is voted over its readings,
    // which need not be one a frame.
    void readdue(const cv::Mat& frame, const frametime& when, std::vector<plate>& plates, search kind)
    {
        const std::vector<opentrack> open = track.tracks(when.time);
        std::vector<plate> due;
        std::vector<std::size_t> where;
        for (std::size_t k = 0; k < plates.size(); ++k) {
            // followplates numbers each plate by the track it was looked for.
            const opentrack* t = kind == search::follow && plates[k].number < open.size() ? &open[plates[k].number] : nullptr;
            if (!t || !t->lastread || when.time - *t->lastread >= readspacing || when.time - t->lastseen >= hiddenseconds ||
                static_cast<float>(boundingbox(plates[k].position).width) >= readgrowth * t->readwidth) {
                due.push_back(plates[k]);
                where.push_back(k);
            }
        }
        readplates(frame, due);
        for (std::size_t k = 0; k < due.size(); ++k)
            plates[where[k]].reading = std::move(due[k].reading);
    }

    void give(std::vector<plateevent> events)
    {
        for (plateevent& e : events) {
            ++summary.events;
            if (!settings.folder.empty())
                writeevent(e);
            if (report.event)
                report.event(e);
        }
    }

    void writeevent(plateevent& e)
    {
        std::error_code error;
        std::filesystem::create_directories(settings.folder, error);
        e.file = eventfile(settings.folder, e.number);
        if (!writecrop(e.file, e.bestcrop)) {
            if (summary.written.empty())
                summary.written = "cannot write " + e.file + (error ? ": " + error.message() : "");
            e.file.clear();
        }
        if (settings.overview && !e.bestframe.empty()) {
            const std::string overview = eventoverview(settings.folder, e.number);
            if (!writecrop(overview, eventpicture(e, *settings.which)) && summary.written.empty())
                summary.written = "cannot write " + overview;
        }
        e.bestframe.release();
    }

    const std::string& address;
    const videosettings& settings;
    const videoreport& report;
    const std::atomic<bool>& stop;
    tracker track;
    sampler sample;
    std::optional<annotator> annotate;
    videosummary summary;
    cv::Size framesize;
    std::optional<double> lastfull;  // the time of the latest search of a whole frame
    double timebase = 0;  // seconds before the current opening of the source
    double lasttime = 0;
    bool enginefailed = false;
};

}  // namespace

std::string eventfile(const std::string& folder, std::size_t number)
{
    return (std::filesystem::path(folder) / ("event_" + std::to_string(number) + ".jpg")).string();
}

std::string eventoverview(const std::string& folder, std::size_t number)
{
    return (std::filesystem::path(folder) / ("event_" + std::to_string(number) + "_overview.jpg")).string();
}

videosummary runvideo(const std::string& address, const videosettings& settings, const videoreport& report,
                      const std::atomic<bool>& stop)
{
    try {
        return videorun(address, settings, report, stop).run();
    } catch (const std::exception& problem) {
        videosummary failed;
        failed.error = problem.what();
        return failed;
    }
}

}  // namespace platefind
