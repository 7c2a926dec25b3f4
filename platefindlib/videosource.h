// Frames of a video file, a stream address or a local camera, decoded by
// FFmpeg's libraries, each with its number and time.
//
// A file is read frame by frame, none left out. A live source (a stream
// address or a camera) is decoded on a thread of its own that keeps the
// frames the work has not taken yet, up to a few: when the work falls behind
// so far, it goes on from the newest frame, and the frames it had no time
// for are skipped and counted.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platefind {

// When a frame was shown.
struct frametime {
    std::size_t frame = 0;  // counted from 0, skipped frames included
    double time = 0;        // seconds from the first frame: the stream's own timestamps, else frame / rate
    // A live source's frames: the wall-clock time the frame arrived.
    std::optional<std::chrono::system_clock::time_point> clock{};
};

// A source that cannot be opened or read on: the message names the reason.
struct sourceerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct sourcesettings {
    // seconds: the longest wait for a source to open, or for a live one's next packet
    double timeout = 10.0;
    // Decoding threads; 1 keeps the decoder on the calling (or reading) thread alone.
    int threads = 1;
};

// True for what is read as a live source: an address with a scheme
// ("rtsp://", "http://", ...) or a camera device (/dev/video...).
bool islivesource(const std::string& address);
// True when the file's first bytes are those of a video container or stream
// that FFmpeg recognises by content (it probes the start of the file).
bool isvideofile(const std::string& path);

class videosource {
public:
    // Opens the source and its best video stream; throws sourceerror.
    // `stop` (may be null), when set, makes a wait for data return at once.
    videosource(const std::string& address, const sourcesettings& settings, const std::atomic<bool>* stop = nullptr);
    ~videosource();
    videosource(const videosource&) = delete;
    videosource& operator=(const videosource&) = delete;

    // The next frame (for a live source that the work has fallen behind, the
    // newest one); false at the end of a file or when stopped. Throws
    // sourceerror for damage or a stream that stopped sending, after the
    // frames before it.
    bool next();
    const frametime& when() const;
    // The current frame's size, known without converting its pixels.
    cv::Size size() const;
    // The current frame in 8-bit BGR, converted on the first call for it.
    const cv::Mat& picture();

    bool live() const;
    // frames per second as the stream states it; 0 when it states none that is usable
    double rate() const;
    // frames of a live source that were decoded but never worked on
    std::size_t skipped() const;
    // what the decoder reported and decoded around, e.g. a damaged packet; empty when nothing
    std::string warning() const;

    struct state;

private:
    std::unique_ptr<state> self;
};

}  // namespace platefind
