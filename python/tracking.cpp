// Following plates across a video's frames: what plateview.Tracker (frames
// the caller reads) and plateview.track (a video file, a stream or a camera,
// run on a thread of its own) are built on.
#include "python/bindings.h"

#include "platefindlib/enginerun.h"
#include "platefindlib/frametracker.h"
#include "platefindlib/videorun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plateviewpython {
namespace {

// How often a wait for a video's next event looks for a signal (Ctrl+C)
// that Python has to handle.
constexpr std::chrono::milliseconds signallook{100};

// Shared by the tracker and the video run, so both read the three options alike. Settings not
// assigned here keep the library's defaults.
platefind::trackingsettings trackingof(double end, std::size_t leastframes, double merge)
{
    platefind::trackingsettings settings;
    settings.endseconds = end;
    settings.leastframes = leastframes;
    settings.mergeseconds = merge;
    return settings;
}

// Keeps the library's order. All the events get the name of the one engine passed in.
py::list eventlist(const std::vector<platefind::plateevent>& events, const platefind::engine& which)
{
    py::list objects;
    for (const platefind::plateevent& e : events)
        objects.append(eventobject(e, which));
    return objects;
}

void warnofvideo(const std::string& message)
{
    // stacklevel 2: the line that called the package's function.
    py::module_::import("warnings").attr("warn")(pathstring(message), py::handle(videowarning), 2);
}

// The frames a caller reads itself, each fed at its time.
class frames {
public:
    frames(const std::string& engine, bool read, const std::string& region, double end, std::size_t leastframes,
           double merge)
        : which(namedengine(engine)), track(which, read, namedregion(region), trackingof(end, leastframes, merge))
    {
    }

    // Only a number and a time in seconds are passed on, no clock, and the tracker's state stays
    // as it is.
    bool wants(std::size_t frame, double time) const { return track.wants({frame, time}); }

    py::list feed(const py::array& frame, std::size_t number, double time)
    {
        // Runs before the test below, so an array that is no picture raises even at a time when no
        // frame is searched.
        const pixelarray rows = pixelrows(frame);
        const platefind::frametime when{number, time};
        // A frame that is not wanted is neither converted nor given to the tracker. Its list is
        // empty even if a track's time has run out: such an event comes from a later frame or from
        // finish.
        if (!track.wants(when))
            return py::list();
        // The frame as the engines take it, 8-bit BGR, as plateview.find takes a picture.
        platefind::loadedpicture loaded;
        std::vector<platefind::plateevent> ended;
        {
            // Loading and the engine run without the interpreter lock. rows, outside the block,
            // keeps the pixels alive meanwhile, and both kinds of failure wait until the lock is
            // back.
            py::gil_scoped_release released;
            loaded = platefind::loadpicture(wrappedpicture(rows));
            // A frame that could not be loaded does not reach the tracker, so the call that raises
            // below has not moved the tracks on.
            if (!loaded.pixels.empty())
                ended = track.feed(loaded.pixels, when);
        }
        if (loaded.pixels.empty())
            raise(pictureerror, arrayname(frame), loaded.problem);
        // The engine failing on a frame is a warning and not an error: the events that ended by
        // this frame are still returned.
        if (!track.failure().empty())
            warnofvideo("frame " + std::to_string(number) + ": " + track.failure());
        return eventlist(ended, which);
    }

    // Needed after the last frame, since a track otherwise ends only when a later frame is fed: a
    // plate still in view at the end would give no event.
    py::list finish() { return eventlist(track.finish(), which); }

private:
    // Declared before track because members are initialised in the order of their declaration, and
    // track is built from it.
    const platefind::engine& which;
    platefind::frametracker track;
};

// A video's run on a thread of its own: its events and notices queued as
// they come, for the Python thread to take one at a time.
class videorun {
public:
    videorun(const py::object& address, const std::string& engine, bool read, const std::string& region,
             std::size_t every, double fps, double end, std::size_t leastframes, double merge, double reconnect,
             double timeout, const py::object& folder)
        : source(pathbytes(address))
    {
        // An unknown engine or region raises here, before the thread exists, so a failed
        // constructor leaves nothing running. The settings have to be complete before the thread
        // starts, as it reads them without the lock.
        settings.which = &namedengine(engine);
        settings.read = read;
        settings.region = namedregion(region);
        settings.tracking = trackingof(end, leastframes, merge);
        settings.every = every;
        settings.fps = fps;
        settings.reconnect = reconnect;
        settings.source.timeout = timeout;
        if (!folder.is_none())
            settings.folder = pathbytes(folder);
        // Called from the run, without the interpreter lock, so both only queue C++ values. The
        // Python objects are made later, in next().
        report.event = [this](const platefind::plateevent& e) { arrive({e, ""}); };
        report.notice = [this](const std::string& text) { arrive({std::nullopt, text}); };
        worker = std::thread([this] {
            // Kept in a local first, with the lock free: the run's callbacks take the same lock in
            // arrive, and a std::mutex cannot be taken twice by one thread.
            platefind::videosummary ran = platefind::runvideo(source, settings, report, stop);
            std::lock_guard<std::mutex> hold(lock);
            // The summary is stored before over is set, both under the lock, so whoever sees over
            // as true finds the summary complete.
            summary = std::move(ran);
            over = true;
            arrived.notify_all();
        });
    }

    // Destroying a std::thread that is still joinable ends the whole process, so the run is
    // stopped and joined first.
    ~videorun() { stopnow(); }
    // The thread and both callbacks hold this object's address, so a copy would leave them working
    // on the original.
    videorun(const videorun&) = delete;
    videorun& operator=(const videorun&) = delete;

    // The next event (plateview.Event) or notice (str), or None once the run
    // is over; a signal's exception (KeyboardInterrupt) while it waits.
    py::object next()
    {
        std::unique_lock<std::mutex> hold(lock);
        // The end of the run alone does not end the taking: with two events still queued when over
        // is set, the next two calls return them and the third returns None.
        while (waiting.empty() && !over) {
            {
                py::gil_scoped_release released;
                // The wait is bounded because a signal does not notify the condition variable.
                // Every 100 ms at the latest the loop comes round and looks for one.
                arrived.wait_for(hold, signallook);
            }
            // Python's signal handlers run inside the check below and may take their time. With
            // the lock free, the run can go on queueing.
            hold.unlock();
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            hold.lock();
        }
        if (waiting.empty())
            return py::none();
        const item first = std::move(waiting.front());
        waiting.pop_front();
        // The item is already out of the queue, so building the Python object, with its copy of
        // the crop, does not hold up the run.
        hold.unlock();
        if (first.event)
            return eventobject(*first.event, *settings.which);
        return pathstring(first.notice);
    }

    // Ends the run and waits for it.
    void stopnow()
    {
        // Set before the join, which would otherwise last until the video ends by itself. The run
        // is handed this flag by reference.
        stop = true;
        // Once joined, the thread is no longer joinable, so the destructor finds nothing left to
        // do after an explicit stop.
        if (worker.joinable()) {
            // Waiting for the run can take a while, and other Python threads go on meanwhile.
            py::gil_scoped_release released;
            worker.join();
        }
    }

    py::dict summarydict()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Until then summary holds only its initial values, which would pass for the figures of an
        // empty run.
        if (!over)
            throw py::value_error("the video's run is not over");
        py::dict values;
        values["frames"] = summary.frames;
        values["examined"] = summary.examined;
        values["skipped"] = summary.skipped;
        values["events"] = summary.events;
        values["merged"] = summary.merged;
        values["reopened"] = summary.reopened;
        values["seconds"] = summary.seconds;
        values["work"] = summary.work;
        // The three texts are decoded as paths are, because they can hold file names. An empty one
        // stays "" and does not become None.
        values["error"] = pathstring(summary.error);
        values["warning"] = pathstring(summary.warning);
        values["written"] = pathstring(summary.written);
        return values;
    }

private:
    // Holds one or the other: next() looks at event first and takes notice only when event is
    // unset, so an empty notice still counts as one.
    struct item {
        std::optional<platefind::plateevent> event;
        std::string notice;
    };
    void arrive(item what)
    {
        std::lock_guard<std::mutex> hold(lock);
        // The queue has no limit. The run does not wait for a slow taker, and events stay in
        // memory with their crops until next() takes them.
        waiting.push_back(std::move(what));
        arrived.notify_all();
    }

    // A copy as bytes, because the thread uses it after the constructor has returned and may not
    // touch the Python object it came from.
    const std::string source;
    platefind::videosettings settings;
    platefind::videoreport report;
    std::atomic<bool> stop{false};
    // Guards waiting, over and summary. stop is atomic instead, and source and settings are not
    // changed once the thread runs.
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<item> waiting;
    bool over = false;
    platefind::videosummary summary;
    std::thread worker;  // last: it starts once everything it uses is made
};

}  // namespace

void bindtracking(py::module_& module)
{
    // The types in py::init repeat the constructor's parameters in order. The names after them are
    // those that Python callers use, so least_frames stands for leastframes.
    py::class_<frames>(module, "_frametracker",
                       "One engine's plates followed across frames that the caller reads, as plateview.Tracker\n"
                       "feeds them: read with the formats of `region` (any, eu, us, br), tracks end `end` seconds\n"
                       "after their plate was last seen, those of fewer than least_frames frames are dropped, the\n"
                       "same text at the same place within `merge` seconds is one event.")
        .def(py::init<const std::string&, bool, const std::string&, double, std::size_t, double>(), py::arg("engine"),
             py::arg("read"), py::arg("region"), py::arg("end"), py::arg("least_frames"), py::arg("merge"))
        .def("wants", &frames::wants, py::arg("frame"), py::arg("time"),
             "Whether a frame at this time is searched at all; one that is not need not be fed.")
        .def("feed", &frames::feed, py::arg("frame"), py::arg("frame_number"), py::arg("time"),
             "One frame (uint8 H x W grey, H x W x 3 BGR or H x W x 4 BGRA) at its time in seconds, later than\n"
             "the one before: the events (plateview.Event) that end by it, oldest first. The engine runs\n"
             "without the interpreter lock; a frame it fails on is one without plates, with a VideoWarning.")
        .def("finish", &frames::finish, "Every open track ended now: their events.");
    // The argument names are matched to the constructor's parameters by position alone. fps, end,
    // merge, reconnect and timeout are all double, so two of them swapped would still compile and
    // quietly trade their values.
    py::class_<videorun>(module, "_videorun",
                         "A video file's, a stream's or a camera's run on a thread of its own, as platefind runs it,\n"
                         "with its events taken one at a time. The arguments are platefind's options: region, every,\n"
                         "fps (0 for every frame), end, least_frames, merge, reconnect, timeout (seconds) and folder\n"
                         "(None for no crop files).")
        .def(py::init<const py::object&, const std::string&, bool, const std::string&, std::size_t, double, double,
                      std::size_t, double, double, double, const py::object&>(),
             py::arg("address"), py::arg("engine"), py::arg("read"), py::arg("region"), py::arg("every"),
             py::arg("fps"), py::arg("end"), py::arg("least_frames"), py::arg("merge"), py::arg("reconnect"),
             py::arg("timeout"), py::arg("folder"))
        .def("next", &videorun::next,
             "The next event (plateview.Event) or notice (str: a drop, a reopening, a frame the engine failed\n"
             "on) as it comes, or None once the run is over; waits without the interpreter lock.")
        .def("stop", &videorun::stopnow, "Ends the run and waits for its thread.")
        .def("summary", &videorun::summarydict,
             "The run's figures once it is over: frames, examined, skipped, events, merged, reopened,\n"
             "seconds (of video), work (seconds), and error, warning, written (\"\" for none).");
}

}  // namespace plateviewpython
