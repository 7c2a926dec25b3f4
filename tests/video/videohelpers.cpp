/*
 * Builds the video tests' inputs and drives the programs under test. Passages describe where a
 * plate is in each frame; frames are drawn from them one at a time and piped raw into ffmpeg,
 * which encodes them to a file. That file can be decoded again to count frames, or served over
 * loopback HTTP by an ffmpeg child process. Child processes write their output to files, and
 * waiting on them is polling: a condition is asked repeatedly until it holds, time runs out or the
 * child ends. The last functions pick one video's records out of parsed output.
 */
#include "tests/video/videohelpers.h"

#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace videotest {
namespace {

// A command line for the shell, every word quoted.
std::string shellwords(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line = "'" + program + "'";
    for (const std::string& a : arguments)
        line += " '" + a + "'";
    return line;
}

// A loopback socket bound to a port the system chose; its port in `port`.
int boundsocket(int& port)
{
    // Close-on-exec keeps programs started by the tests from inheriting the socket, which would
    // hold the port after the test closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so bind picks a free one and getsockname reads it back.
    // The caller owns the descriptor.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind a loopback socket";
        return fd;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::vector<passage> twopassages()
{
    // Frames 0 to 39 hold the first plate, 40 to 79 none, 80 to 119 the second. The gap is 40 / 25
    // = 1.6 s.
    return {{"M4T807", 0, 40, {170, 190}, {470, 190}}, {"AB123CD", 80, 40, {460, 210}, {200, 210}}};
}

std::vector<passage> streamclip()
{
    std::vector<passage> clip = twopassages();
    // The second passage now covers frames 80 to 199, so it moves a third as fast over the same
    // path.
    clip[1].frames = 120;
    return clip;
}

std::optional<testhelpers::drawnplate> plateat(const passage& p, std::size_t n)
{
    if (n < p.first || n >= p.first + p.frames)
        return std::nullopt;
    // Runs from 0 in the first frame to exactly 1 in the last, hence frames - 1. For the first of
    // twopassages, n = 13 gives 13 / 39 = 1/3, so x = 170 + 300 / 3 = 270. A single frame stays at
    // `from`, avoiding a division by zero.
    const float along = p.frames > 1 ? float(n - p.first) / float(p.frames - 1) : 0.0f;
    // Seven characters, as in AB123CD, get the smaller plate; six, as in M4T807, the larger.
    const cv::Size2f size = p.text.size() > 6 ? cv::Size2f(150, 34) : cv::Size2f(200, 44);
    return testhelpers::drawnplate{p.from + (p.to - p.from) * along, size, 0.0f};
}

cv::Mat drawframe(const std::vector<passage>& passages, std::size_t n)
{
    // Where passages overlap, the earlier one in the list is drawn and the other is left out.
    for (const passage& p : passages)
        if (const auto plate = plateat(p, n))
            return readertest::drawtextplate(p.text, *plate, cv::FONT_HERSHEY_DUPLEX, 1, framesize).photo;
    return testhelpers::drawcar(framesize, {});
}

void encode(const std::string& path, const std::vector<passage>& passages, std::size_t count,
            const std::vector<std::string>& outputoptions)
{
    // Raw video has no header, so pixel format, size and rate must be given before -i and match
    // the bytes written below. Options after -i apply to the output.
    std::vector<std::string> arguments = {"-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                          "-video_size",
                                          std::to_string(framesize.width) + "x" + std::to_string(framesize.height),
                                          "-framerate", std::to_string(int(framerate)), "-i", "-"};
    arguments.insert(arguments.end(), outputoptions.begin(), outputoptions.end());
    arguments.insert(arguments.end(), {"-y", path});
    std::FILE* pipe = ::popen(shellwords(ffmpegprogram(), arguments).c_str(), "w");
    ASSERT_NE(pipe, nullptr) << "cannot run " << ffmpegprogram();
    for (std::size_t n = 0; n < count; ++n) {
        const cv::Mat frame = drawframe(passages, n);
        std::fwrite(frame.data, 1, frame.total() * frame.elemSize(), pipe);
    }
    // pclose waits for ffmpeg to finish the file and gives its status, so the file is complete
    // once this passes.
    ASSERT_EQ(::pclose(pipe), 0) << "ffmpeg could not write " << path;
}

std::vector<std::string> h264mp4()
{
    // Without yuv420p, libx264 would keep full colour resolution from the bgr24 input, which many
    // decoders do not take.
    return {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"};
}

std::vector<std::string> motionjpegavi()
{
    return {"-c:v", "mjpeg", "-q:v", "3", "-f", "avi"};
}

std::vector<std::string> h264mpegts()
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mpegts"};
}

bool waitfor(const std::function<bool()>& ready, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is asked before the clock, so it is tried at least once even with zero
    // seconds, and once more after the last sleep.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int countframes(const std::string& path, cv::Size* size)
{
    cv::VideoCapture video(path, cv::CAP_FFMPEG);
    if (!video.isOpened())
        return -1;
    int count = 0;
    // `size` ends as the last frame's size and is left untouched when no frame decodes.
    for (cv::Mat frame; video.read(frame); ++count)
        if (size)
            *size = frame.size();
    return count;
}

background::background(const std::string& program, const std::vector<std::string>& arguments)
{
    // Everything that allocates is done before the fork; the child then makes only plain system
    // calls until execv. If execv fails, it leaves with 127 instead of running on as a second copy
    // of the test.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = files.file("out"), err = files.file("err");
    pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, STDIN_FILENO);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    EXPECT_GT(pid, 0) << "cannot start " << program;
}

background::~background()
{
    // A child already collected by ended() is skipped, since its pid may belong to another process
    // by now. Waiting after the kill leaves no zombie.
    if (pid > 0 && !done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string background::out() const
{
    return testhelpers::readbytes(files.file("out"));
}

std::string background::err() const
{
    return testhelpers::readbytes(files.file("err"));
}

bool background::ended()
{
    int code = 0;
    // waitpid can collect a child only once, so `done` and `status` keep the result for later
    // calls. Exit code 3 gives 3; death by a signal gives -1.
    if (!done && pid > 0 && ::waitpid(pid, &code, WNOHANG) == pid) {
        done = true;
        status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    }
    return done || pid <= 0;
}

bool background::waitfor(const std::function<bool()>& ready, double seconds)
{
    // `ready` is asked again at the end because the program may have met the condition just before
    // it ended. It must therefore still hold when asked twice.
    return videotest::waitfor([&] { return ready() || ended(); }, seconds) && ready();
}

void background::signal(int number) const
{
    if (pid > 0 && !done)
        ::kill(pid, number);
}

int background::finish(double seconds)
{
    if (!waitfor([&] { return ended(); }, seconds)) {
        ADD_FAILURE() << "the program did not end within " << seconds << " s; its error output:\n" << err();
        return -1;
    }
    return status;
}

std::vector<std::string> serverarguments(const std::string& file, int port, const std::string& format)
{
    return {"-nostdin", "-loglevel", "error", "-re", "-i", file, "-c", "copy", "-f", format, "-listen", "1",
            localaddress(port)};
}

std::unique_ptr<background> servestream(const std::string& file, int port, double seconds)
{
    auto server = std::make_unique<background>(ffmpegprogram(), serverarguments(file, port, "mpegts"));
    // Looks in the system's table rather than connecting, as a trial connection would use up the
    // one client that ffmpeg serves.
    EXPECT_TRUE(server->waitfor([&] { return listening(port); }, seconds)) << server->err();
    return server;
}

std::string ffmpegprogram()
{
    return FFMPEG_PROGRAM;
}

std::string localaddress(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

bool listening(int port)
{
    // "  0: 0100007F:1F90 00000000:0000 0A ...": local address and port in hexadecimal, state 0A listening.
    char local[32];
    // The port is padded to four upper-case digits as in the table, so 80 becomes 0050. A socket
    // bound to all interfaces has address 00000000 and does not match.
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::istringstream table(testhelpers::readbytes("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

int closedport()
{
    int port = 0;
    // The socket was bound but never listened, so no connection can linger on the port.
    const int fd = boundsocket(port);
    ::close(fd);
    return port;
}

silentserver::silentserver()
{
    socket = boundsocket(number);
    // Connections are taken by the system into the backlog; none is ever answered.
    EXPECT_EQ(::listen(socket, 8), 0) << "cannot listen on a loopback socket";
}

silentserver::~silentserver()
{
    ::close(socket);
}

std::vector<platefindtests::flatobject> eventsof(const std::vector<platefindtests::flatobject>& objects,
                                                 const std::string& video)
{
    std::vector<platefindtests::flatobject> events;
    for (const platefindtests::flatobject& o : objects)
        if (o.count("video") && o.at("video") == video && o.at("event") == "plate")
            events.push_back(o);
    return events;
}

platefindtests::flatobject summaryof(const std::vector<platefindtests::flatobject>& objects, const std::string& video)
{
    for (const platefindtests::flatobject& o : objects)
        if (o.count("video") && o.at("video") == video && o.at("event") == "summary")
            return o;
    ADD_FAILURE() << "no summary of " << video;
    return {};
}

std::vector<std::string> textsof(const std::vector<platefindtests::flatobject>& events)
{
    std::vector<std::string> texts;
    for (const platefindtests::flatobject& e : events)
        texts.push_back(e.count("text") ? e.at("text") : "-");
    // A "-" stands in for a missing text, so the result keeps one entry per event, in the same
    // order.
    return texts;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    // A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
    // gives three.
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

}  // namespace videotest
