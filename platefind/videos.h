// platefind's videos and streams: each run on a thread of its own, its
// events printed as they end, stopped cleanly by SIGINT and SIGTERM.
#pragma once

#include "platefind/options.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace platefindtool {

// True for a stream address or a camera, and for a file whose content is a
// video: not a picture's first bytes (but for Motion JPEG, one JPEG picture
// right after another), and a container or stream that the video library
// recognises.
bool isvideo(const std::string& operand);

// The operands that are videos, stream addresses or cameras, taken out of
// `operands`; the rest are pictures and folders. A file is a video when its
// content is one: not a picture's first bytes, and a container or stream
// that the video library recognises.
std::vector<std::string> takevideos(std::vector<std::string>& operands);

// Where a video's runs tell what they print as they go: lines for standard
// output, and messages about the video for standard error.
struct videooutput {
    std::function<void(const std::string& text)> out;
    std::function<void(const std::string& video, const std::string& message)> err;
};

// Why --annotate cannot take the runs of this many videos (one file named
// for several runs), or empty when it can.
std::string annotateclash(const options& settings, std::size_t videos);

// One video's runs with each engine asked for (variant 3 when none was),
// its folder under -o being `folder`, until their end or `stop`: each
// event's line as it ends and a summary line per engine, as text or JSON.
// True when every run went to its end (or was stopped) and every file was
// written.
bool runvideo(const options& settings, const std::string& video, const std::string& folder,
              const videooutput& output, const std::atomic<bool>& stop);

// Runs every video with each engine asked for (variant 3 when none was),
// printing each event as it ends and a summary per video and engine. True
// when every one ran to its end (or was stopped) and every file was written.
bool runvideos(const options& settings, const std::vector<std::string>& videos,
               const std::vector<std::string>& folders);

}  // namespace platefindtool
