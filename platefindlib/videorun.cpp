/*
 * Takes one video from opening to summary: each frame is read, a sampler and the tracker decide
 * whether it is searched, and plates whose tracks have ended come back as events, saved if a
 * folder is set and then reported. What must outlast one opening of the source lives in videorun,
 * so a dropped live stream goes on with continuing frame numbers, event counts and the same
 * annotated video. readframes passes frames to examineframe and its events to give, while run
 * decides whether a failure ends the work or leads to another opening. The report's callbacks run
 * on the caller's thread, so a slow one holds up the frames behind it.
 */
#include "platefindlib/videorun.h"

#include "common/enginecommon.h"
#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"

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
    // A duration in double does not convert to the clock's integer ticks by itself, hence the
    // cast.
    const auto end = steadyclock::now() + std::chrono::duration_cast<steadyclock::duration>(
                                              std::chrono::duration<double>(seconds));
    // Sleeping in slices of 20 ms lets a stop set by another thread cut even a 30 s pause short.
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
    // An nth of 0 becomes 1, since take() divides by it; an fps of 0 or less gives a spacing of 0,
    // which turns the rate limit off.
    sampler(std::size_t nth, double fps) : every(std::max<std::size_t>(1, nth)), spacing(fps > 0 ? 1.0 / fps : 0) {}
    bool take(const frametime& when)
    {
        if (when.frame % every != 0)
            return false;
        if (spacing > 0 && next && when.time < *next)
            return false;
        // The next due time advances by the spacing from the last due time, not from the frame
        // taken, so the rate holds on average: at 10 a second from a 25 fps video, 0, 0.12 and
        // 0.20 s are taken, against due times 0, 0.1 and 0.2. After a gap it moves up to the
        // current frame, so missed turns are not made up in a burst.
        next = std::max(next.value_or(when.time) + spacing, when.time);
        return true;
    }

private:
    std::size_t every;
    double spacing;
    // Empty until the first frame is taken, which therefore never waits.
    std::optional<double> next;
};

// The output video with every open track's box and text, at the source's rate.
class annotator {
public:
    annotator(const std::string& file, double sourcerate) : path(file), rate(sourcerate > 0 ? sourcerate : annotatedrate) {}
    void write(const cv::Mat& frame, const std::vector<opentrack>& tracks)
    {
        // Opened only here because the writer needs the frame size, which is not known before the
        // first frame.
        if (!writer.isOpened())
            open(frame.size());
        cv::Mat drawn;
        // Drawn on a copy: the frame is the source's own converted picture, which the decoded
        // callback may still ask for afterwards.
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
            // The text sits above its box; for a box near the top edge it is held at row 0 and
            // covers part of the plate instead of leaving the picture.
            const cv::Point corner(static_cast<int>(t.box.x), std::max(0, static_cast<int>(t.box.y) - textsize.height - 3 * step));
            cv::rectangle(drawn, cv::Rect(corner, cv::Size(textsize.width + 2 * step, textsize.height + 2 * step + baseline)),
                          textbackground, cv::FILLED);
            // putText takes the bottom left of the text's baseline, not its top, so the text
            // height is added.
            cv::putText(drawn, t.text, corner + cv::Point(step, step + textsize.height), cv::FONT_HERSHEY_SIMPLEX, scale,
                        trackcolour, step, cv::LINE_AA);
        }
        writer.write(drawn);
    }

private:
    // Its failures are plain runtime errors, not sourceerror, so run() ends with them and does not
    // treat them as a dropped stream.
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
    // drawoverview expects an engine's whole result, so the single event is wrapped as a run that
    // found one plate.
    enginerun shown;
    shown.which = &which;
    plate p{e.number, e.bestbox, std::nullopt, e.bestcrop};  // labelled with the event's number
    if (e.read)
        p.reading = e.reading;
    shown.plates.push_back(p);
    return drawoverview(e.bestframe, {shown});
}

// What one run keeps across the openings of its source.
class videorun {
public:
    // Keeps references to all four arguments, which must outlive the object, and dereferences
    // chosen.which, which must not be null.
    videorun(const std::string& source, const videosettings& chosen, const videoreport& reported,
             const std::atomic<bool>& stopflag)
        : address(source), settings(chosen), report(reported), stop(stopflag),
          track(*chosen.which, chosen.read, chosen.region, withframes(chosen)), sample(chosen.every, chosen.fps)
    {
    }

    videosummary run()
    {
        const auto start = steadyclock::now();
        double wait = firstpause;
        // Set once any opening has succeeded; a source that fails on its very first opening is an
        // error, not a drop to wait out.
        bool opened = false;
        while (!stop) {
            try {
                // Local to the try block, so an exception closes the source and joins its reading
                // thread before the handler pauses and opens it again.
                videosource source(address, settings.source, &stop);
                opened = true;
                // Only the first opening creates the annotated video; later ones append to it at
                // the first one's rate.
                if (!settings.annotate.empty() && !annotate)
                    annotate.emplace(settings.annotate, source.rate());
                readframes(source);
                if (summary.warning.empty())
                    summary.warning = source.warning();
                // A stream or a camera has no end of its own: one that ends has dropped.
                if (source.live() && !stop && settings.reconnect > 0)
                    throw sourceerror("the stream ended after frame " + std::to_string(summary.frames));
                // A file's end, a stop, and a live stream's end with reconnect at 0 all leave here
                // without an error.
                break;
            } catch (const sourceerror& problem) {
                if (!opened || settings.reconnect <= 0 || !islivesource(address)) {
                    summary.error = problem.what();
                    break;
                }
                // Tracks are not carried over the gap: those still open end now and are reported
                // before the wait.
                give(track.finish());
                notice(std::string(problem.what()) + "; opening it again in " + seconds(wait));
                pause(wait, stop);
                // With the default limit of 30 the pauses are 0.5, 1, 2, 4, 8, 16, then 30 s each
                // time.
                wait = std::min(wait * 2, settings.reconnect);
                ++summary.reopened;
                timebase = lasttime + wait;
            } catch (const std::exception& problem) {
                summary.error = problem.what();
                break;
            }
        }
        // Reached after a normal end, an error or a stop alike, so plates still in view are
        // reported in each case.
        give(track.finish());
        summary.merged = track.merged();
        summary.examined = track.examined();
        summary.work = secondssince(start);
        return summary;
    }

private:
    // Works on a copy of the caller's settings and overrides keepframes, since only writeevent's
    // overview picture uses the full frame.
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

    // Returns when the source ends or is stopped; a sourceerror from next() passes through to
    // run(), with the summary already up to date for the last frame.
    void readframes(videosource& source)
    {
        const std::size_t firstnumber = summary.frames;
        std::size_t skippedbefore = summary.skipped;
        while (source.next()) {
            frametime when = source.when();
            // Each opening counts from 0 again. If 120 frames came before, the new frame 0 becomes
            // 120 and summary.frames 121, so numbers never repeat within a run.
            when.frame += firstnumber;
            when.time += timebase;
            summary.frames = when.frame + 1;
            summary.skipped = skippedbefore + source.skipped();
            lasttime = when.time;
            // The last frame's own duration is included: at 25 fps a frame at 9.96 s makes 10 s of
            // video. Rounding to the microsecond removes the binary fraction's error.
            summary.seconds = std::round((when.time + 1.0 / (source.rate() > 0 ? source.rate() : annotatedrate)) * 1e6) / 1e6;
            if (framesize.area() > 0 && source.size() != framesize) {
                // Boxes of one size do not follow into the other.
                notice("the frame size changed from " + sizetext(framesize) + " to " + sizetext(source.size()) +
                       " at frame " + std::to_string(when.frame));
                give(track.finish());
            }
            framesize = source.size();
            // The tracker is asked only about frames the sampler lets through. Frames that are not
            // examined stay unconverted unless the annotated video or a callback asks for their
            // pixels.
            if (sample.take(when) && track.wants(when))
                examineframe(source.picture(), when);
            if (annotate)
                annotate->write(source.picture(), track.tracks(when.time));
            summary.examined = track.examined();
            if (report.decoded)
                report.decoded(summary, source);
        }
        summary.skipped = skippedbefore + source.skipped();
    }

    void examineframe(const cv::Mat& frame, const frametime& when)
    {
        std::vector<plateevent> ended = track.feed(frame, when);
        // One frame the engine cannot take does not end the video.
        if (!track.failure().empty() && !enginefailed) {
            notice("frame " + std::to_string(when.frame) + ": " + track.failure());
            enginefailed = true;
        }
        // The frame's plates are reported before the events that ended on it.
        if (report.frame)
            report.frame(when, track.plates());
        give(std::move(ended));
    }

    // Takes the events by value because writeevent changes them: the file is written first, so the
    // event callback already sees its path.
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
        // The error code form does not throw; a folder that could not be made shows up as the
        // failed write below, with this reason added.
        std::filesystem::create_directories(settings.folder, error);
        e.file = eventfile(settings.folder, e.number);
        if (!writecrop(e.file, e.bestcrop)) {
            // Only the first failed write is kept, and the run goes on.
            if (summary.written.empty())
                summary.written = "cannot write " + e.file + (error ? ": " + error.message() : "");
            // An empty name tells the event's receiver that there is no crop file.
            e.file.clear();
        }
        if (settings.overview && !e.bestframe.empty()) {
            const std::string overview = eventoverview(settings.folder, e.number);
            if (!writecrop(overview, eventpicture(e, *settings.which)) && summary.written.empty())
                summary.written = "cannot write " + overview;
        }
        // Lets go of the full frame before the event is reported, about 6 MB at 1920 x 1080 in
        // BGR, so a receiver that keeps events does not keep frames.
        e.bestframe.release();
    }

    const std::string& address;
    const videosettings& settings;
    const videoreport& report;
    const std::atomic<bool>& stop;
    frametracker track;
    sampler sample;
    // Destroyed with the run, which closes the video file before runvideo returns.
    std::optional<annotator> annotate;
    videosummary summary;
    cv::Size framesize;
    double timebase = 0;  // seconds before the current opening of the source
    double lasttime = 0;
    bool enginefailed = false;
};

}  // namespace

std::string eventfile(const std::string& folder, std::size_t number)
{
    // The path operator adds a separator only where one is needed: "out" and "out/" both give
    // out/event_7.jpg for number 7.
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
        // Catches what run() does not handle itself, such as an exception from the constructor or
        // from a callback during the final reporting; the counts are then lost and only the error
        // is returned.
        videosummary failed;
        failed.error = problem.what();
        return failed;
    }
}

}  // namespace platefind
