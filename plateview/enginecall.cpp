#include "plateview/enginecall.h"

#include "plateview/callchannel.h"
#include "platefindlib/engines.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/wire.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace plateview {
namespace {

// A process of `arguments` (the program first) whose descriptor callchannel
// is `channel`. It starts with no signal blocked and the ending signals'
// default actions, in a process group of its own: a Ctrl+C in the terminal
// reaches the window alone, which then ends the call itself. Returns
// posix_spawn's error number, 0 when it started.
int spawncall(std::vector<std::string> arguments, int channel, pid_t& child)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel, callchannel);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, ending);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

std::string signalname(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    return name + " (" + ::strsignal(signal) + ")";
}

// Everything the process sent, up to its end, read as it comes while
// `waiting` runs the application's events (what it sends may be more than
// the pipe holds). False when `waiting` ended before the process's end.
bool receiveall(int channel, QEventLoop& waiting, std::string& bytes)
{
    ::fcntl(channel, F_SETFL, O_NONBLOCK);
    bool whole = false;
    QSocketNotifier readable(channel, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &waiting, [&] {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(channel, buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                whole = true;
                readable.setEnabled(false);
                waiting.exit(0);
                return;
            } else if (errno == EAGAIN) {
                return;
            }
        }
    });
    waiting.exec();
    return whole;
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
                      const std::string& folder, const std::string& program, QEventLoop& waiting)
{
    const std::string name = std::string("the engine ") + row.name;
    if (!bound.entry)
        throw std::runtime_error(name + " cannot be used: " + bound.error);
    const platefind::engine* reader = platefind::findengine(row.variant);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), name + " cannot be run");
    pid_t child = 0;
    const int spawned = spawncall({program, bound.file, row.variant, QFile::encodeName(picture).toStdString(), folder,
                                   std::to_string(fegetexcept())},
                                  channel[1], child);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        throw std::system_error(spawned, std::generic_category(), name + " cannot be run by " + program);
    }
    std::string sent;
    const bool whole = receiveall(channel[0], waiting, sent);
    ::close(channel[0]);
    if (!whole)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole)
        throw endedrun();

    const std::size_t resultend = 1 + sizeof(int);
    if (sent.size() >= resultend && sent[0] == static_cast<char>(callend::returned)) {
        enginecall call;
        std::memcpy(&call.result, sent.data() + 1, sizeof call.result);
        call.reading = receivedreading(sent.substr(resultend), reader);
        return call;
    }
    if (!sent.empty() && sent[0] == static_cast<char>(callend::threw))
        throw std::runtime_error(sent.substr(1));
    if (!sent.empty() && sent[0] == static_cast<char>(callend::unbound))
        throw std::runtime_error(name + " cannot be used: " + sent.substr(1));
    if (WIFSIGNALED(status))
        throw std::runtime_error(name + " crashed: " + signalname(WTERMSIG(status)));
    throw std::runtime_error(name + " ended its process with exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace plateview
