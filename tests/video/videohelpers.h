// The video tests' own material: small videos of drawn plates passing across
// a drawn scene, encoded by the ffmpeg program; programs run in the
// background (platefind on a stream, ffmpeg serving one); a local address
// that refuses and one that accepts and stays silent.
#pragma once

#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <opencv2/core.hpp>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace videotest {

constexpr double framerate = 25.0;   // frames per second of every clip
const cv::Size framesize(640, 360);  // pixels of every clip's frames

// A plate passing through the picture: in frames first to first + frames - 1,
// its centre moving evenly from `from` to `to`.
struct passage {
    std::string text;
    std::size_t first;
    std::size_t frames;
    cv::Point2f from, to;
};

// Two passages of plates the reader reads, a gap longer than a track's end
// between them: 120 frames, 4.8 s.
std::vector<passage> twopassages();
constexpr std::size_t twopassagesframes = 120;

// A passage, a gap, and a second plate that stays 4.8 s: 200 frames, 8 s,
// for a live stream.
std::vector<passage> streamclip();
constexpr std::size_t streamclipframes = 200;

// The passage's plate in frame `n`; nothing when the plate is not in it.
std::optional<testhelpers::drawnplate> plateat(const passage& p, std::size_t n);
// Frame `n`: the scene with the plate of the passage that is in it, if any.
cv::Mat drawframe(const std::vector<passage>& passages, std::size_t n);

// Encodes frames 0 to count - 1 by ffmpeg into `path` with these output
// options (codec, container); fails the test when ffmpeg does.
void encode(const std::string& path, const std::vector<passage>& passages, std::size_t count,
            const std::vector<std::string>& outputoptions);
// ffmpeg's options for an H.264 MP4 file, for Motion JPEG in AVI, and for
// H.264 in an MPEG transport stream, as a live stream carries it.
std::vector<std::string> h264mp4();
std::vector<std::string> motionjpegavi();
std::vector<std::string> h264mpegts();

// Waits up to `seconds` for `ready` to hold, looking every 50 ms; false when it did not.
bool waitfor(const std::function<bool()>& ready, double seconds);

// The number of frames a video file decodes to, by OpenCV; -1 when it does not open.
int countframes(const std::string& path, cv::Size* size = nullptr);

// A program started in the background, its standard output and error going
// to files; killed when the object goes if it still runs.
class background {
public:
    background(const std::string& program, const std::vector<std::string>& arguments);
    ~background();
    background(const background&) = delete;
    background& operator=(const background&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits up to `seconds` for `ready` to hold, looking every 50 ms; false
    // when it did not, also as soon as the program has ended without it.
    bool waitfor(const std::function<bool()>& ready, double seconds);
    void signal(int number) const;
    // Waits up to `seconds` for the program to end; its exit status, -1 when
    // it did not exit by itself (when it does not end, the test fails).
    int finish(double seconds);

private:
    bool ended();

    testhelpers::tempfolder files;
    pid_t pid = -1;
    bool done = false;
    int status = -1;
};

// ffmpeg serving the file as a live stream on http://127.0.0.1:port/, in
// real time, once, to the first client; the format as ffmpeg's -f names it.
std::vector<std::string> serverarguments(const std::string& file, int port, const std::string& format);
// ffmpeg serving the MPEG transport stream file so, listening once this
// returns (the test fails when it does not within `seconds`).
std::unique_ptr<background> servestream(const std::string& file, int port, double seconds);
std::string ffmpegprogram();
std::string localaddress(int port);

// Whether a socket listens on the loopback port (as /proc/net/tcp tells).
bool listening(int port);

// A loopback port that nothing listens on, free at the time of the call.
int closedport();

// A loopback port that takes connections and never sends a byte.
class silentserver {
public:
    silentserver();
    ~silentserver();
    silentserver(const silentserver&) = delete;
    silentserver& operator=(const silentserver&) = delete;
    int port() const { return number; }

private:
    int socket = -1;
    int number = 0;
};

// platefind's JSON lines of one video: its plate events in order, and its summary.
std::vector<platefindtests::flatobject> eventsof(const std::vector<platefindtests::flatobject>& objects,
                                                 const std::string& video);
platefindtests::flatobject summaryof(const std::vector<platefindtests::flatobject>& objects, const std::string& video);
std::vector<std::string> textsof(const std::vector<platefindtests::flatobject>& events);

// The lines of a text.
std::vector<std::string> lines(const std::string& text);

}  // namespace videotest
