// A video's run as the batch front ends report it: one line per plate event
// as it ends and a summary line at the end, as text or as JSON, and with
// --frames one JSON line per examined frame (videolines.cpp).
#pragma once

#include "platefindlib/engines.h"
#include "platefindlib/videorun.h"

#include <string>
#include <vector>

namespace platefind {

// "clip.mp4  00:01.20-00:02.84  v3  4PCT344  0.97  41 frames\n"; "-" for
// the text of an event not read.
std::string eventline(const std::string& video, const engine& which, const plateevent& e);
// "clip.mp4: v3, 1250 frames (0 skipped), 12 events, 50.0 s of video in 8.3 s (6.0 x real time)\n"
std::string summaryline(const std::string& video, const engine& which, const videosummary& summary);

// {"video", "event": "plate", "engine", "number", "text", "confidence",
// "alternatives", "first", "last", "best", "frames", "file"}: "first" and
// "last" {"frame", "time"} (and "clock", ISO 8601, for a live source),
// "best" {"frame", "time", "x", "y", "width", "height"}.
std::string eventjson(const std::string& video, const engine& which, const plateevent& e);
// {"video", "event": "frame", "engine", "frame", "time", "crops": [...]}, the crops as a picture's.
std::string framejson(const std::string& video, const engine& which, const frametime& when,
                      const std::vector<plate>& plates);
// {"video", "event": "summary", "engine", "frames", "examined", "skipped", "events", "merged",
// "reopened", "seconds", "work"} and "error" or "warning" when there is one.
std::string summaryjson(const std::string& video, const engine& which, const videosummary& summary);

}  // namespace platefind
