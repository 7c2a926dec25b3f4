// One video's run: its frames read, the plates found on each examined frame,
// followed across frames, and each passing plate reported once, as it ends,
// as a plate event; for a live source that drops, reopened with a growing
// pause. What every front end that takes videos and streams calls.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/frametracker.h"
#include "platefindlib/tracker.h"
#include "platefindlib/videosource.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platefind {

struct videosettings {
    const engine* which = nullptr;  // the engine that finds the plates
    bool read = true;               // each plate's text, which the events' texts are voted from
    plateregion region = plateregion::any;  // the formats that rank each reading's alternatives
    trackingsettings tracking;
    std::size_t every = 1;  // examine every Nth frame only
    double fps = 0;         // examine at most this many frames a second of video; 0 for every frame
    sourcesettings source;
    // seconds: a live source that drops is reopened after half a second, then after twice the pause
    // before, up to this; 0: a drop ends the run
    double reconnect = 30.0;
    std::string folder;     // each event's crop goes into this folder when not empty
    bool overview = false;  // and with it the frame where the plate is best seen, the plate drawn
    std::string annotate;   // a video written here, every frame with its tracks drawn, when not empty
};

struct videosummary {
    std::size_t frames = 0;      // frames decoded, skipped ones included
    std::size_t examined = 0;    // frames searched for plates
    std::size_t skipped = 0;     // frames of a live source that the work had no time for
    std::size_t events = 0;
    std::size_t merged = 0;      // tracks that were an event given already (the same plate again at its place)
    std::size_t reopened = 0;    // times a live source was opened again after a drop
    double seconds = 0;          // of video
    double work = 0;             // seconds the run took
    std::string error;           // why it ended before its end, after every event before; empty otherwise
    std::string warning;         // what was decoded around (damage, timestamps)
    std::string written;         // a crop or overview file that could not be written, and why
};

// What a run tells as it goes; each may be empty.
struct videoreport {
    std::function<void(const plateevent&)> event;
    std::function<void(const frametime&, const std::vector<plate>&)> frame;  // each examined frame's plates
    std::function<void(const std::string&)> notice;                          // drops, reopenings, warnings
    // Each frame decoded, examined or not, after its examination: the run's
    // counts so far, and the source, whose picture() makes the frame's
    // pixels (a conversion, for a frame that was not examined).
    std::function<void(const videosummary&, videosource&)> decoded;
};

// The event's files in `folder`: "event_N.jpg", and "event_N_overview.jpg".
std::string eventfile(const std::string& folder, std::size_t number);
std::string eventoverview(const std::string& folder, std::size_t number);

// Runs the video at `address` (a file, a stream address or a camera) until
// its end, a fault, or `stop`, reporting each event as its track ends and
// every open track at the end. Throws nothing: a source that cannot be
// opened is the summary's error.
videosummary runvideo(const std::string& address, const videosettings& settings, const videoreport& report,
                      const std::atomic<bool>& stop);

}  // namespace platefind
