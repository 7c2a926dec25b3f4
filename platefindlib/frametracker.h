// A video's frames, one after another, into plate events: each frame
// searched as it needs (the whole frame twice a second, between those only
// where the open tracks expect their plates, a frame with no track open not
// at all), its plates read where their tracks want a new reading, and joined
// to the tracks. What runvideo runs on each frame of a source, and what a
// caller who reads frames itself feeds them to.
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/readplates.h"
#include "platefindlib/tracker.h"
#include "platefindlib/videosource.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platefind {

// seconds of video between two searches of a whole frame, for plates that
// came into sight (a plate is found up to this late); between them a frame is
// searched only where its open tracks expect their plates
constexpr double fullsearchseconds = 0.5;

class frametracker {
public:
    // Plates found by the engine and, with `read`, their texts read, their
    // alternatives ranked by the formats of `formats`.
    frametracker(const engine& which, bool read, plateregion formats, const trackingsettings& settings);

    // Whether a frame at this time is searched at all: false between two
    // searches of a whole frame while no track is open. A frame that is not
    // need not be fed (nor its pixels made).
    bool wants(const frametime& when) const;
    // One frame (8-bit BGR) at its time, later than the frame before: the
    // events of the tracks that end by it, oldest first. A frame the engine
    // fails on counts as one where nothing was found (failure() says why).
    std::vector<plateevent> feed(const cv::Mat& frame, const frametime& when);
    // Every open track ended now.
    std::vector<plateevent> finish();

    // The plates found in the latest frame fed, in frame pixels.
    const std::vector<plate>& plates() const { return found; }
    // Why the engine failed on the latest frame fed; empty when it did not.
    const std::string& failure() const { return failed; }
    // The open tracks, with where each is expected at `now`.
    std::vector<opentrack> tracks(double now) const { return track.tracks(now); }
    std::size_t examined() const { return examinedcount; }
    std::size_t merged() const { return track.merged(); }

private:
    std::vector<plate> followed(const cv::Mat& frame, const frametime& when) const;
    void readdue(const cv::Mat& frame, const frametime& when, bool full);

    const engine& which;
    bool read;
    plateregion formats;
    tracker track;
    std::optional<double> lastfull;  // the time of the latest search of a whole frame
    std::vector<plate> found;
    std::string failed;
    std::size_t examinedcount = 0;
};

}  // namespace platefind
