/*
 * Watches each configured camera on a thread of its own, running the video engine on its address
 * and opening a failed stream again after a growing pause. Plate events go out through the sink on
 * the camera's thread; counts, state and the latest JPEG are kept in the camera's status under its
 * lock, where the routes read them from other threads. Stopping sets one flag that ends the runs
 * and wakes the pauses, and the destructor then joins the threads.
 */
#include "plateviewd/cameras.h"

#include "platefindlib/videorun.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>

namespace plateviewd {
namespace {

using steadyclock = std::chrono::steady_clock;

constexpr double firstpause = 0.5;                  // seconds before a failed stream is first opened again
constexpr auto ratewindow = std::chrono::seconds(10);  // the frames examined a second are counted over this
constexpr auto encodespacing = std::chrono::seconds(1);  // the latest frame is made a JPEG at most this often
constexpr int jpegquality = 80;

// What a camera's counts stood at when its current run started.
struct counts {
    std::size_t frames = 0, examined = 0, skipped = 0;
};

// Judges a box by its centre alone: one at x 10 with width 5 is tested at 12.5. A centre on the
// edge counts as inside, and a camera without a polygon takes every box; that case is decided
// before the test, which is not asked about an empty outline.
bool inside(const std::vector<cv::Point2f>& polygon, const cv::Rect& box)
{
    const cv::Point2f centre(static_cast<float>(box.x) + static_cast<float>(box.width) / 2,
                             static_cast<float>(box.y) + static_cast<float>(box.height) / 2);
    return polygon.empty() || cv::pointPolygonTest(polygon, centre, false) >= 0;
}

std::string jpeg(const cv::Mat& picture)
{
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, jpegquality});
    return std::string(bytes.begin(), bytes.end());
}

// Throws on an unknown engine name, so a camera object always refers to a real engine.
const platefind::engine& engineof(const camerasettings& chosen)
{
    const platefind::engine* which = platefind::findengine(chosen.engine);
    if (!which)
        throw std::invalid_argument("camera " + chosen.name + ": unknown engine '" + chosen.engine + "'");
    return *which;
}

}  // namespace

struct cameras::camera {
    explicit camera(const camerasettings& given) : chosen(given), which(engineof(given))
    {
        status.name = chosen.name;
        status.address = chosen.address;
        status.engine = which.name;
    }

    platefind::videosettings videosettings() const
    {
        platefind::videosettings video;
        video.which = &which;
        video.region = chosen.region;
        video.tracking.endseconds = chosen.trackend;
        video.tracking.leastframes = chosen.minframes;
        video.tracking.mergeseconds = chosen.merge;
        video.every = chosen.every;
        video.fps = chosen.fps;
        // A run ends at a drop, so that the camera shows it and opens the stream again itself.
        video.reconnect = 0;
        return video;
    }

    // Read at the start of a run as the base its own counts are added to.
    counts now() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return {status.frames, status.examined, status.skipped};
    }

    // A frame of the current run, whose counts were `base` at its start.
    void decoded(const counts& base, const platefind::videosummary& sofar, platefind::videosource& source)
    {
        const steadyclock::time_point time = steadyclock::now();
        std::optional<std::string> picture;
        // The JPEG is made before the lock is taken, so that a status or frame request does not
        // wait for the encoding.
        if (time - encoded >= encodespacing) {
            encoded = time;
            picture = jpeg(source.picture());
        }
        const std::lock_guard<std::mutex> hold(lock);
        if (status.state != "running") {
            status.state = "running";
            runningsince = time;
        }
        // Compared before count() below overwrites status.examined. With a base of 100 and 104
        // shown, a run at 5 gives 105 and a time is noted; a frame that was decoded but not
        // examined leaves the sum at 104 and adds none.
        if (base.examined + sofar.examined > status.examined)
            examinedtimes.push_back(time);
        forget(time);
        count(base, sofar);
        if (picture)
            latest = std::move(*picture);
    }

    // The run's counts over those before it; under the lock.
    void count(const counts& base, const platefind::videosummary& sofar)
    {
        // Assigned rather than added, as `sofar` covers the run from its start: a base of 300 and
        // 20 frames give 320 however often this is called. The events are not here; watch() counts
        // them one by one.
        status.frames = base.frames + sofar.frames;
        status.examined = base.examined + sofar.examined;
        status.skipped = base.skipped + sofar.skipped;
    }

    void ended(const counts& base, const platefind::videosummary& summary)
    {
        const std::lock_guard<std::mutex> hold(lock);
        count(base, summary);
    }

    void failed(const std::string& error, double pause)
    {
        std::fprintf(stderr, "plateviewd: camera %s: %s; opening it again in %g s\n", chosen.name.c_str(),
                     error.c_str(), pause);
        const std::lock_guard<std::mutex> hold(lock);
        status.state = "reconnecting";
        // The error and its time stay after the stream runs again, so a status can say "running"
        // and still show the last failure.
        status.error = error;
        status.errortime = std::chrono::system_clock::now();
    }

    void stopped()
    {
        const std::lock_guard<std::mutex> hold(lock);
        status.state = "stopped";
    }

    // The examined frames' times before the rate's window; under the lock.
    void forget(steadyclock::time_point time)
    {
        while (!examinedtimes.empty() && time - examinedtimes.front() > ratewindow)
            examinedtimes.pop_front();
    }

    camerastatus current()
    {
        const std::lock_guard<std::mutex> hold(lock);
        const steadyclock::time_point time = steadyclock::now();
        // Needed here as well as in decoded(): a camera that gets no frames never calls that, and
        // its rate must still fall to 0 once the window has passed.
        forget(time);
        // A camera running for less than the window is rated over its time so far.
        const double seconds = std::chrono::duration<double>(std::clamp<steadyclock::duration>(
                                                                 time - runningsince, std::chrono::seconds(1), ratewindow))
                                   .count();
        camerastatus shown = status;
        shown.fps = static_cast<double>(examinedtimes.size()) / seconds;
        return shown;
    }

    const camerasettings chosen;
    const platefind::engine& which;
    std::thread thread;
    steadyclock::time_point encoded;  // of the latest JPEG; the camera's thread alone uses it

    // Mutable so that now(), which is const, can take it.
    mutable std::mutex lock;  // for what follows
    camerastatus status;
    std::deque<steadyclock::time_point> examinedtimes;  // those within the rate's window
    steadyclock::time_point runningsince;
    std::string latest;  // the latest frame's JPEG
};

cameras::cameras(const std::vector<camerasettings>& chosen, eventsink sink) : give(std::move(sink))
{
    // All cameras are made before the first thread starts: an unknown engine throws in this loop,
    // while there is no running thread to join.
    for (const camerasettings& c : chosen)
        watched.push_back(std::make_unique<camera>(c));
    for (const std::unique_ptr<camera>& c : watched)
        c->thread = std::thread([this, &c = *c] { watch(c); });
}

cameras::~cameras()
{
    // The flag must be set before the joins, or a thread watching a live stream would never
    // return. One stop() serves all cameras, so they wind down side by side.
    stop();
    for (const std::unique_ptr<camera>& c : watched)
        c->thread.join();
}

void cameras::stop()
{
    {
        // Set under the mutex that pause() waits with: otherwise the change could fall between its
        // check of the flag and its sleep, and the wake-up would be missed. The flag is also read
        // without the mutex, by watch() and the video run.
        const std::lock_guard<std::mutex> hold(pausing);
        stopping = true;
    }
    woken.notify_all();
}

// True when the whole pause went by, false when stopping cut it short.
bool cameras::pause(double seconds)
{
    std::unique_lock<std::mutex> hold(pausing);
    return !woken.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping.load(); });
}

void cameras::watch(camera& c)
{
    const platefind::videosettings settings = c.videosettings();
    platefind::videoreport report;
    // An event outside the polygon is neither passed on nor counted. The sink is called without
    // the camera's lock, so a slow one does not hold up status requests; since every camera's
    // thread calls the same sink, it must stand calls from several threads at once.
    report.event = [&](const platefind::plateevent& e) {
        if (!inside(c.chosen.polygon, e.bestbox))
            return;
        give(c.chosen.name, c.which, e);
        const std::lock_guard<std::mutex> hold(c.lock);
        ++c.status.events;
    };
    report.notice = [&](const std::string& text) {
        std::fprintf(stderr, "plateviewd: camera %s: %s\n", c.chosen.name.c_str(), text.c_str());
    };
    double wait = firstpause;
    while (!stopping) {
        const counts base = c.now();
        // Set anew for each run, because it refers to that run's own `base`.
        report.decoded = [&](const platefind::videosummary& sofar, platefind::videosource& source) {
            c.decoded(base, sofar, source);
        };
        const platefind::videosummary summary = platefind::runvideo(c.chosen.address, settings, report, stopping);
        c.ended(base, summary);
        const bool live = platefind::islivesource(c.chosen.address);
        // A file's end is the camera's; a stream has none of its own.
        if (stopping || (summary.error.empty() && !live))
            break;
        // A run that delivered any frame starts the pauses over. Otherwise they double up to the
        // camera's `reconnect`: with 5 they go 0.5, 1, 2, 4, 5, 5 seconds.
        if (summary.frames > 0)
            wait = firstpause;
        c.failed(summary.error.empty() ? "the stream ended" : summary.error, wait);
        if (!pause(wait))
            break;
        wait = std::min(wait * 2, c.chosen.reconnect);
    }
    c.stopped();
}

// In the order the cameras were configured. Each is read under its own lock, one after the other,
// so the list is not a single instant across cameras.
std::vector<camerastatus> cameras::statuses() const
{
    std::vector<camerastatus> all;
    for (const std::unique_ptr<camera>& c : watched)
        all.push_back(c->current());
    return all;
}

std::optional<std::string> cameras::frame(const std::string& name) const
{
    for (const std::unique_ptr<camera>& c : watched) {
        if (c->chosen.name != name)
            continue;
        // Held while the JPEG is copied out, as the camera's thread may replace it at any moment.
        // A camera that has none yet answers like an unknown name.
        const std::lock_guard<std::mutex> hold(c->lock);
        return c->latest.empty() ? std::nullopt : std::optional<std::string>(c->latest);
    }
    return std::nullopt;
}

}  // namespace plateviewd
