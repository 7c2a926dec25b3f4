#include "platefindlib/videosource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platefind {
namespace {

using steadyclock = std::chrono::steady_clock;

// frames per second assumed for a stream that states no usable rate and has no timestamps
constexpr double assumedrate = 25.0;
// frames per second: a stated rate above this is taken for none (some containers state 90000)
constexpr double highestrate = 1000.0;
// seconds: a timestamp further than this past the previous frame's is taken for a wrong one
constexpr double largestgap = 60.0;
// frames a live source keeps while the work is busy: a stream sends in bursts (a second of MPEG-TS over HTTP comes
// a few frames at a time), which they absorb; when they are full the work has fallen behind, and goes on from the
// newest frame, the others skipped
constexpr std::size_t queuedframes = 16;
// seconds, and share of the stated duration: a file whose frames end this much before the duration its container
// states has lost its end (a cut download, a recording that stopped); less is a container's rounding or other streams
constexpr double missingseconds = 1.0;
constexpr double missingshare = 0.05;

// "0.5 s": seconds as an option gave them.
std::string secondstext(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The library's own messages go nowhere: a source's faults reach the caller
// as exceptions and warnings.
void quietlibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avdevice_register_all();
        avformat_network_init();
    });
}

bool startswith(const std::string& text, const char* start)
{
    return text.rfind(start, 0) == 0;
}

struct formatcloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct codeccloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct framefreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packetfreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct scalerfreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using frameptr = std::unique_ptr<AVFrame, framefreer>;

}  // namespace

bool islivesource(const std::string& address)
{
    return address.find("://") != std::string::npos || startswith(address, "/dev/video");
}

struct videosource::state {
    const std::atomic<bool>* stop;
    double timeout;
    steadyclock::time_point deadline{};
    std::atomic<bool> closing{false};

    std::unique_ptr<AVFormatContext, formatcloser> format;
    std::unique_ptr<AVCodecContext, codeccloser> codec;
    std::unique_ptr<AVPacket, packetfreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, scalerfreer> scaler;
    int stream = -1;
    bool live = false;
    bool draining = false;  // the file's packets are all read; the decoder gives what it holds
    double rate = 0;
    double firsttime = NAN;  // seconds of the first frame's timestamp

    frameptr decoded{av_frame_alloc()};  // the decoder's latest frame
    frameptr current{av_frame_alloc()};  // the frame next() handed out
    frametime currenttime;
    cv::Mat bgr;
    bool converted = false;
    std::size_t decodedcount = 0;
    std::string warning;

    // A live source's reading thread and the frames it left, oldest first.
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::pair<frameptr, frametime>> waiting;  // decoded, not handed out yet
    bool ended = false;    // the reading thread is done: error holds why, empty at the end of the stream
    std::string error;
    std::size_t skipped = 0;

    bool stopped() const { return closing || (stop && *stop); }
    void arm() { deadline = steadyclock::now() + std::chrono::duration_cast<steadyclock::duration>(
                                                      std::chrono::duration<double>(timeout)); }
    static int interrupt(void* opaque)
    {
        const auto* s = static_cast<state*>(opaque);
        return s->stopped() || steadyclock::now() > s->deadline;
    }

    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (warning.empty())
            warning = text;
    }
    void open(const std::string& address, int threads);
    bool decodenext(frametime& when);
    double frameseconds(const AVFrame& frame, double previous);
    void readlive();
    void checkend();
};

void videosource::state::open(const std::string& address, int threads)
{
    quietlibraries();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    raw->interrupt_callback = {&state::interrupt, this};
    const AVInputFormat* device = startswith(address, "/dev/video") ? av_find_input_format("v4l2") : nullptr;
    arm();
    // On failure the library frees the context itself.
    if (const int code = avformat_open_input(&raw, address.c_str(), device, nullptr); code < 0) {
        if (stopped())
            throw sourceerror("stopped while opening");
        throw sourceerror(steadyclock::now() > deadline ? "no answer within " + secondstext(timeout)
                                                        : averror(code));
    }
    format.reset(raw);
    arm();
    if (const int code = avformat_find_stream_info(format.get(), nullptr); code < 0)
        throw sourceerror("no video found: " + averror(code));
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        throw sourceerror(stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "not a video");
    AVStream* video = format->streams[stream];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), video->codecpar) < 0)
        throw sourceerror("its video cannot be decoded");
    codec->thread_count = threads;
    if (const int code = avcodec_open2(codec.get(), decoder, nullptr); code < 0)
        throw sourceerror("its video cannot be decoded: " + averror(code));
    for (const AVRational r : {video->avg_frame_rate, video->r_frame_rate}) {
        const double value = r.den > 0 ? av_q2d(r) : 0;
        if (value > 0 && value <= highestrate) {
            rate = value;
            break;
        }
    }
}

double videosource::state::frameseconds(const AVFrame& frame, double previous)
{
    const double step = std::round(1e6 / (rate > 0 ? rate : assumedrate)) / 1e6;
    const int64_t stamp = frame.best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE)
        return decodedcount == 0 ? 0.0 : previous + step;
    const double seconds = static_cast<double>(stamp) * av_q2d(format->streams[stream]->time_base);
    if (std::isnan(firsttime))
        firsttime = seconds;
    // To the microsecond: a timestamp's ticks times its time base is no exact binary fraction.
    const double time = std::round((seconds - firsttime) * 1e6) / 1e6;
    if (decodedcount == 0)
        return 0.0;
    if (!(time > previous) || time - previous > largestgap) {
        note("its timestamps go back or jump; frames timed by the frame rate from frame " +
             std::to_string(decodedcount));
        return previous + step;
    }
    return time;
}

// The decoder's next frame into `decoded`; false at the end of the source.
bool videosource::state::decodenext(frametime& when)
{
    const double previous = when.time;
    for (;;) {
        const int got = avcodec_receive_frame(codec.get(), decoded.get());
        if (got == 0) {
            when.time = frameseconds(*decoded, previous);
            when.frame = decodedcount++;
            when.clock = live ? std::optional(std::chrono::system_clock::now()) : std::nullopt;
            return true;
        }
        if (got == AVERROR_EOF)
            return false;
        if (got != AVERROR(EAGAIN))
            throw sourceerror("its video cannot be decoded after frame " + std::to_string(decodedcount) + ": " +
                              averror(got));
        if (draining)
            return false;
        arm();
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(codec.get(), nullptr);
            continue;
        }
        if (read < 0) {
            if (stopped())
                return false;
            throw sourceerror((steadyclock::now() > deadline ? "no data for " + secondstext(timeout)
                                                             : "cannot read on: " + averror(read)) +
                              " after frame " + std::to_string(decodedcount));
        }
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            // A damaged packet is left out; the decoder conceals it in the frames after.
            if (sent < 0 && sent != AVERROR(EAGAIN))
                note("damaged data near frame " + std::to_string(decodedcount) + " (" + averror(sent) + ")");
        }
        av_packet_unref(packet.get());
    }
}

// A file read to its end: a warning when its frames end well before the
// duration its container states, for a cut file's demuxer ends as at its end.
void videosource::state::checkend()
{
    const AVStream& video = *format->streams[stream];
    const double stated = video.duration != AV_NOPTS_VALUE ? double(video.duration) * av_q2d(video.time_base)
                          : format->duration != AV_NOPTS_VALUE ? double(format->duration) / AV_TIME_BASE
                                                                : 0.0;
    const double covered = decodedcount == 0 ? 0.0 : currenttime.time + 1.0 / (rate > 0 ? rate : assumedrate);
    if (stated - covered > std::max(missingseconds, missingshare * stated)) {
        char text[96];
        std::snprintf(text, sizeof text, "it ends at %.1f s of the %.1f s its container states", covered, stated);
        note(text);
    }
}

void videosource::state::readlive()
{
    frametime when;
    std::string problem;
    try {
        while (!stopped() && decodenext(when)) {
            frameptr frame(av_frame_alloc());
            if (!frame)
                throw std::bad_alloc();
            av_frame_move_ref(frame.get(), decoded.get());
            std::lock_guard<std::mutex> hold(lock);
            // Fallen behind: the work goes on from the newest frame.
            if (waiting.size() >= queuedframes) {
                skipped += waiting.size();
                waiting.clear();
            }
            waiting.emplace_back(std::move(frame), when);
            arrived.notify_one();
        }
    } catch (const std::exception& e) {
        problem = e.what();
    }
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
    error = problem;
    arrived.notify_one();
}

videosource::videosource(const std::string& address, const sourcesettings& settings, const std::atomic<bool>* stop)
    : self(std::make_unique<state>())
{
    self->stop = stop;
    self->timeout = settings.timeout;
    self->live = islivesource(address);
    self->open(address, settings.threads);
    if (self->live)
        self->reader = std::thread([s = self.get()] { s->readlive(); });
}

videosource::~videosource()
{
    self->closing = true;
    if (self->reader.joinable())
        self->reader.join();
}

bool videosource::next()
{
    state& s = *self;
    s.converted = false;
    if (!s.live) {
        if (s.stopped())
            return false;
        if (!s.decodenext(s.currenttime)) {
            s.checkend();
            return false;
        }
        av_frame_unref(s.current.get());
        av_frame_move_ref(s.current.get(), s.decoded.get());
        return true;
    }
    std::unique_lock<std::mutex> hold(s.lock);
    // Woken by a frame, the reading thread's end, or now and then to look at the stop flag.
    while (s.waiting.empty() && !s.ended && !s.stopped())
        s.arrived.wait_for(hold, std::chrono::milliseconds(50));
    if (!s.waiting.empty()) {
        av_frame_unref(s.current.get());
        av_frame_move_ref(s.current.get(), s.waiting.front().first.get());
        s.currenttime = s.waiting.front().second;
        s.waiting.pop_front();
        return true;
    }
    if (s.ended && !s.error.empty())
        throw sourceerror(s.error);
    return false;
}

const frametime& videosource::when() const
{
    return self->currenttime;
}

cv::Size videosource::size() const
{
    return {self->current->width, self->current->height};
}

const cv::Mat& videosource::picture()
{
    state& s = *self;
    if (s.converted)
        return s.bgr;
    const AVFrame& frame = *s.current;
    s.scaler.reset(sws_getCachedContext(s.scaler.release(), frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                        AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!s.scaler)
        throw sourceerror("its frames' pixel format cannot be converted");
    s.bgr.create(frame.height, frame.width, CV_8UC3);
    uint8_t* planes[1] = {s.bgr.data};
    const int steps[1] = {static_cast<int>(s.bgr.step[0])};
    sws_scale(s.scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, steps);
    s.converted = true;
    return s.bgr;
}

bool videosource::live() const
{
    return self->live;
}

double videosource::rate() const
{
    return self->rate;
}

std::size_t videosource::skipped() const
{
    std::lock_guard<std::mutex> hold(self->lock);
    return self->skipped;
}

std::string videosource::warning() const
{
    std::lock_guard<std::mutex> hold(self->lock);
    return self->warning;
}

bool isvideofile(const std::string& path)
{
    quietlibraries();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    // The library's picture readers ("image2", "png_pipe", ...) take a file by
    // its name's extension alone, and its text-art reader ("tty") any text: a
    // picture, or no file of any kind, not a video.
    const std::string reader = format->iformat->name;
    const bool picture = reader == "image2" || reader == "tty" ||
                         (reader.size() > 5 && reader.compare(reader.size() - 5, 5, "_pipe") == 0);
    const bool video = !picture && avformat_find_stream_info(format, nullptr) >= 0 &&
                       av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    avformat_close_input(&format);
    return video;
}

}  // namespace platefind
