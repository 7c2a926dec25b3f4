#include "plateview/enginecall.h"

#include "common/enginecommon.h"
#include "common/moveall.h"
#include "platefindlib/engines.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/wire.h"

#include <QFile>
#include <opencv2/core/utility.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace plateview {
namespace {

// The first byte the engine's process sends: the call returned (its result
// and the reading run's bytes follow) or threw (the exception's text
// follows). A process that sent neither ended inside the call.
enum class callend : char { returned = 'r', threw = 't' };

bool sendall(int channel, const std::string& bytes)
{
    return platefind::moveall(bytes.size(), [&](std::size_t offset, std::size_t left) {
        return ::write(channel, bytes.data() + offset, left);
    });
}

std::string endmark(callend end)
{
    return std::string(1, static_cast<char>(end));
}

// The engine's process: the call and what it gave, then the same engine of
// the library on the picture again, for the plates' texts. It keeps the
// signal defaults, not the window's handlers (Ctrl+C ends it), and ends
// without running anything of the window's (no exit handlers, no buffers
// flushed twice).
[[noreturn]] void runchild(platefind::engineentry entry, const platefind::engine* reader, const char* picture,
                           const char* folder, int channel)
{
    for (const int ending : {SIGINT, SIGTERM, SIGHUP})
        std::signal(ending, SIG_DFL);
    int result = 0;
    try {
        result = entry(picture, folder);
    } catch (const std::exception& failure) {
        sendall(channel, endmark(callend::threw) + failure.what());
        ::_exit(0);
    } catch (...) {
        sendall(channel, endmark(callend::threw) + "the engine ended with a failure of unknown kind");
        ::_exit(0);
    }
    // The result goes first, so that whatever becomes of the reading run the
    // call stands, and its crops with it.
    std::string returned = endmark(callend::returned);
    returned.append(reinterpret_cast<const char*>(&result), sizeof result);
    if (!sendall(channel, returned) || !reader)
        ::_exit(0);
    try {
        // Without a folder; the texts are read by default.
        platefind::picturerun reading;
        reading.runs.push_back(platefind::runengine(*reader, picture));
        // A text belongs to a crop only when this run cut the same crop: variant 1
        // seeds its refinement from the clock, so a run in another second may not.
        for (platefind::plate& p : reading.runs.front().plates)
            if (!platefind::holdscrop(platefind::cropfilename(folder, reader->prefix, p.number), p.crop))
                p.reading.reset();
        sendall(channel, platefind::encoderun(reading));
    } catch (...) {
        // Its crops are then shown as not read.
    }
    ::_exit(0);
}

std::string signalname(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    return name + " (" + ::strsignal(signal) + ")";
}

// Everything the process sent, up to its end. Read while it runs: what it
// sends may be more than the pipe holds.
std::string receiveall(int channel)
{
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The reading run in the bytes after the call's result; failed, without
// plates, when they are not one whole run of `reader`.
platefind::enginerun receivedreading(const std::string& bytes, const platefind::engine* reader)
{
    try {
        platefind::picturerun run = platefind::decoderun(bytes);
        if (reader && run.runs.size() == 1 && run.runs.front().which == reader)
            return std::move(run.runs.front());
    } catch (const std::runtime_error&) {
    }
    platefind::enginerun lost;
    lost.which = reader;
    lost.error = "the plates' texts did not arrive";
    return lost;
}

}  // namespace

enginecall callengine(const platefind::boundengine& bound, const enginerow& row, const QString& picture,
                      const std::string& folder)
{
    const std::string name = std::string("the engine ") + row.name;
    if (!bound.entry)
        throw std::runtime_error(name + " cannot be used: " + bound.error);
    const platefind::engine* reader = platefind::findengine(row.variant);
    const QByteArray path = QFile::encodeName(picture);
    // A forked process has none of this one's threads, so a thread pool that
    // the image library had started here would wait for them forever in the
    // engine's process (the tests draw their pictures with it). It runs
    // single-threaded here from the first call on: the window's own work does
    // not use it, and the engines give the same results with one thread.
    if (cv::getNumThreads() != 1)
        cv::setNumThreads(1);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), name + " cannot be run");
    // The call runs in a process of its own, so that a crash in the engine
    // ends only that process; the crops it wrote stay in the folder.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        runchild(bound.entry, reader, path.constData(), folder.c_str(), channel[1]);
    }
    const int forkerror = errno;
    ::close(channel[1]);
    const std::string sent = child > 0 ? receiveall(channel[0]) : std::string();
    ::close(channel[0]);
    if (child < 0)
        throw std::system_error(forkerror, std::generic_category(), name + " cannot be run");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const std::size_t resultend = 1 + sizeof(int);
    if (sent.size() >= resultend && sent[0] == static_cast<char>(callend::returned)) {
        enginecall call;
        std::memcpy(&call.result, sent.data() + 1, sizeof call.result);
        call.reading = receivedreading(sent.substr(resultend), reader);
        return call;
    }
    if (!sent.empty() && sent[0] == static_cast<char>(callend::threw))
        throw std::runtime_error(sent.substr(1));
    if (WIFSIGNALED(status))
        throw std::runtime_error(name + " crashed: " + signalname(WTERMSIG(status)));
    throw std::runtime_error(name + " ended its process with exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace plateview
