#include "plateview/enginecall.h"

#include "common/moveall.h"
#include "plateview/callchannel.h"
#include "platefindlib/engines.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/wire.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <system_error>

extern char** environ;

namespace plateview {
namespace {

// How long the program may take to answer once a call is to end: it kills
// the call's process and answers at once.
constexpr int endinganswer = 5000;  // milliseconds

// The answer in `bytes` once they hold it whole: wait status, length, what
// the call sent.
bool wholeanswer(const std::string& bytes, callserver::answer& answer)
{
    const std::size_t head = sizeof(int) + sizeof(std::uint64_t);
    if (bytes.size() < head)
        return false;
    std::uint64_t length = 0;
    std::memcpy(&answer.status, bytes.data(), sizeof(int));
    std::memcpy(&length, bytes.data() + sizeof(int), sizeof length);
    if (bytes.size() < head + length)
        return false;
    answer.sent = bytes.substr(head, length);
    return true;
}

// Takes in what can be read from the socket; false at its end or on an error.
bool takein(int connection, std::string& bytes)
{
    char buffer[65536];
    while (true) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EAGAIN)
            return true;
        else if (got == 0 || errno != EINTR)
            return false;
    }
}

std::string signalname(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
    return name + " (" + ::strsignal(signal) + ")";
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

// It starts with no signal blocked and the ending signals' default actions,
// in a process group of its own: a Ctrl+C in the terminal reaches the window
// alone, which then ends the call itself.
void callserver::start()
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::system_error(errno, std::generic_category(), "no socket for " + program_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], callchannel);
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
    std::string program = program_;
    char* argv[] = {program.data(), nullptr};
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (error != 0) {
        ::close(sockets[0]);
        pid_ = 0;
        throw std::system_error(error, std::generic_category(), program_);
    }
    connection_ = sockets[0];
}

void callserver::stop()
{
    if (pid_ == 0)
        return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(connection_);
    pid_ = 0;
    connection_ = -1;
}

bool callserver::ask(const std::vector<std::string>& words)
{
    std::string asked;
    for (const std::string& word : words)
        asked += bytesof(static_cast<std::uint32_t>(word.size())) + word;
    return platefind::moveall(asked.size(), [&](std::size_t offset, std::size_t left) {
        return ::send(connection_, asked.data() + offset, left, MSG_NOSIGNAL);
    });
}

callserver::answer callserver::call(const std::vector<std::string>& words, QEventLoop& waiting)
{
    // One that has gone since (killed from outside) is started again.
    if (pid_ != 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::close(connection_);
        pid_ = 0;
    }
    if (pid_ == 0)
        start();
    if (!ask(words)) {
        stop();
        throw std::runtime_error(program_ + " did not take the call");
    }
    std::string bytes;
    answer answered;
    bool open = true;
    QSocketNotifier readable(connection_, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &waiting, [&] {
        open = takein(connection_, bytes);
        if (!open || wholeanswer(bytes, answered))
            waiting.exit(0);
    });
    waiting.exec();
    readable.setEnabled(false);
    if (!open && !wholeanswer(bytes, answered)) {
        stop();
        throw std::runtime_error(program_ + " ended without an answer");
    }
    if (wholeanswer(bytes, answered))
        return answered;
    // Ended from outside: the program kills the call's process and answers
    // once it has gone; then the program goes too (the byte that asked may
    // have come after an answer, where it would be read as the next call).
    const char ending = 'e';
    bool answering = ::send(connection_, &ending, 1, MSG_NOSIGNAL) == 1;
    pollfd watched{connection_, POLLIN, 0};
    while (answering && !wholeanswer(bytes, answered))
        answering = ::poll(&watched, 1, endinganswer) > 0 && takein(connection_, bytes);
    stop();
    throw endedrun();
}

enginecall callengine(const platefind::boundengine& bound, const enginerow& row, const QString& picture,
                      const std::string& folder, callserver& calls, QEventLoop& waiting)
{
    const std::string name = "the engine " + row.name;
    if (!bound.entry)
        throw std::runtime_error(name + " cannot be used: " + bound.error);
    const platefind::engine* reader = row.variant;
    callserver::answer answer;
    try {
        answer = calls.call({bound.file, reader->name, QFile::encodeName(picture).toStdString(), folder,
                             std::to_string(fegetexcept())},
                            waiting);
    } catch (const std::system_error& failure) {
        throw std::system_error(failure.code(), name + " cannot be run by " + calls.program());
    } catch (const endedrun&) {
        throw;
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error(name + " cannot be run: " + failure.what());
    }
    const std::string& sent = answer.sent;
    const int status = answer.status;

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
