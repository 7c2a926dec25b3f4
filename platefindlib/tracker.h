// Plates followed across the frames of a video: the plates found in each
// frame joined into tracks by position and motion (and by text where the
// position leaves a choice), and each track, once its plate is gone, one
// plate event with its text voted over every frame's reading.
#pragma once

#include "common/plate.h"
#include "platefindlib/videosource.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platefind {

// seconds: a track hidden this long takes a plate back only when its reading
// confirms the track's text, so a plate found there then is read at once
constexpr double hiddenseconds = 0.2;

struct trackingsettings {
    // seconds: a track ends when its plate has not been seen for this long
    double endseconds = 1.0;
    // a track seen in fewer frames is noise, not a plate
    std::size_t leastframes = 3;
    // seconds: the same text seen again at the same place this soon after its event is that event still
    double mergeseconds = 10.0;
    // keep the whole frame in which each plate is best seen (for an overview picture)
    bool keepframes = false;
};

// One plate's passage through the picture.
struct plateevent {
    std::size_t number = 0;     // 1, 2, ... in the order the events end
    platereading reading;       // voted over the frames; up to 10 alternatives
    bool read = false;          // false when no frame of it was read
    frametime first, last;      // the first and last frame it was found in
    frametime best;             // the frame where it is best seen
    cv::Rect bestbox;           // its box in that frame, in frame pixels
    cv::Mat bestcrop;           // that box's colour pixels
    cv::Mat bestframe;          // that whole frame, with trackingsettings::keepframes
    std::size_t frames = 0;     // frames it was found in
    std::string file;           // its crop file, when one was written
};

// A track still open, as a front end may draw it or look for its plate.
struct opentrack {
    cv::Rect2f box;       // where it was last seen
    cv::Rect2f expected;  // where its motion puts it at the time asked for
    std::string text;     // its voted text so far; empty when none yet, or read as no plate
    std::size_t frames;   // frames it was found in
    std::size_t readings; // frames it was read in
    double lastseen;      // the time of the latest frame it was found in
    std::optional<double> lastread;  // the time of its latest reading
    float readwidth;      // its width then, in pixels
};

class tracker {
public:
    explicit tracker(trackingsettings chosen = {});
    ~tracker();

    // The plates found in one frame (its 8-bit BGR pixels, in frame pixels),
    // joined to the open tracks; returns the events of the tracks that end by
    // this frame's time, oldest first. Frames come in the order of their times.
    std::vector<plateevent> feed(const cv::Mat& frame, const frametime& when, const std::vector<plate>& plates);
    // Every open track ended now (the end of the video, a drop, a stop).
    std::vector<plateevent> finish();
    // The tracks open after the last frame fed, with where each is expected at `now`.
    std::vector<opentrack> tracks(double now) const;
    // Tracks that ended as an event already given (the same text, place and
    // time) and were not given again.
    std::size_t merged() const { return mergedcount; }

    struct track;

private:
    struct given {
        std::string text;
        cv::Rect2f box;
        double last;
    };
    std::vector<plateevent> endtracks(double now, bool all);
    bool isrepeat(const track& t, const plateevent& e);

    trackingsettings settings;
    std::vector<track> open;
    std::vector<given> recent;
    std::size_t eventcount = 0;
    std::size_t mergedcount = 0;
};

// The readings of one plate in several frames, merged: each text's
// probability summed over the readings (a reading that lacks a text among its
// alternatives gives it 0) and divided by their number.
class textvote {
public:
    void add(const platereading& reading);
    std::size_t readings() const { return count; }
    // The texts best first, at most `most`; the first is the text. Of equal
    // means, the one first in byte order.
    platereading result(std::size_t most = 10) const;

private:
    std::map<std::string, double> sums;
    std::size_t count = 0;
};

}  // namespace platefind
