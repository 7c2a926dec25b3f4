#include "plateview/enginecall.h"

#include <QFile>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace plateview {
namespace {

// The text of an exception that left the engine, as its process sends it:
// shorter than a pipe takes in one write, so that the write never waits for
// the window, which reads only once the process has ended.
constexpr std::size_t longestmessage = 4000;  // bytes
constexpr int threwstatus = 101;              // exit status of a process whose engine threw

// The engine's process: the call, and its end told by the exit status, or by
// the signal that ended it. It keeps the signal defaults, not the window's
// handlers (Ctrl+C ends it), and ends without running anything of the
// window's (no exit handlers, no buffers flushed twice).
[[noreturn]] void runchild(platefind::engineentry entry, const char* picture, const char* folder, int messages)
{
    for (const int ending : {SIGINT, SIGTERM, SIGHUP})
        std::signal(ending, SIG_DFL);
    const auto send = [messages](const char* text) {
        static_cast<void>(::write(messages, text, std::min(std::strlen(text), longestmessage)));
        ::_exit(threwstatus);
    };
    try {
        static_cast<void>(entry(picture, folder));
    } catch (const std::exception& failure) {
        send(failure.what());
    } catch (...) {
        send("the engine ended with a failure of unknown kind");
    }
    ::_exit(0);
}

std::string signalname(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    return name + " (" + ::strsignal(signal) + ")";
}

// What the process sent before it ended; the pipe's other end is closed.
std::string receivedmessage(int messages)
{
    char text[longestmessage];
    const ssize_t got = ::read(messages, text, sizeof text);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

void callengine(const platefind::boundengine& bound, const char* engine, const QString& picture,
                const std::string& folder)
{
    if (!bound.entry)
        throw std::runtime_error(std::string("the engine ") + engine + " cannot be used: " + bound.error);
    const QByteArray path = QFile::encodeName(picture);
    int messages[2];
    if (::pipe2(messages, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), std::string("the engine ") + engine + " cannot be run");
    // The call runs in a process of its own, so that a crash in the engine
    // ends only that process; the crops it wrote stay in the folder.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(messages[0]);
        runchild(bound.entry, path.constData(), folder.c_str(), messages[1]);
    }
    const int forkerror = errno;
    ::close(messages[1]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string message = receivedmessage(messages[0]);
    ::close(messages[0]);

    const std::string name = std::string("the engine ") + engine;
    if (child < 0)
        throw std::system_error(forkerror, std::generic_category(), name + " cannot be run");
    if (WIFSIGNALED(status))
        throw std::runtime_error(name + " crashed: " + signalname(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == threwstatus && !message.empty())
        throw std::runtime_error(message);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name + " ended its process with exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace plateview
