// platefind's videos and streams: each run on a thread of its own, its
// events printed as they end, stopped cleanly by SIGINT and SIGTERM.
#pragma once

#include "platefind/options.h"

#include <string>
#include <vector>

namespace platefindtool {

// The operands that are videos, stream addresses or cameras, taken out of
// `operands`; the rest are pictures and folders. A file is a video when its
// content is one: not a picture's first bytes, and a container or stream
// that the video library recognises.
std::vector<std::string> takevideos(std::vector<std::string>& operands);

// Runs every video with each engine asked for (variant 3 when none was),
// printing each event as it ends and a summary per video and engine. True
// when every one ran to its end (or was stopped) and every file was written.
bool runvideos(const options& settings, const std::vector<std::string>& videos,
               const std::vector<std::string>& folders);

}  // namespace platefindtool
