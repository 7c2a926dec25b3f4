// Worker processes rather than threads, so that a crash costs one picture:
// an engine that crashes on a picture (a segfault in a codec or the image
// library, an out-of-memory kill) ends only the worker running it, that
// picture is reported as failed with the signal that ended its worker, and
// a new worker takes over the pictures left. The window runs each engine
// call in a process of its own for the same reason.
#include "platefind/workers.h"

#include "common/moveall.h"

#include <opencv2/core/utility.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platefindtool {
namespace {

// What passes over a worker's socket: the main process sends a picture's
// index, the worker answers with the result's length and bytes.
using word = std::uint64_t;

bool sendall(int socket, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL: a worker that died is noticed by poll, not by SIGPIPE.
    return platefind::moveall(size, [&](std::size_t offset, std::size_t left) {
        return ::send(socket, data + offset, left, MSG_NOSIGNAL);
    });
}

bool receiveall(int socket, char* data, std::size_t size)
{
    return platefind::moveall(size, [&](std::size_t offset, std::size_t left) {
        return ::recv(socket, data + offset, left, 0);
    });
}

bool sendword(int socket, word value)
{
    return sendall(socket, reinterpret_cast<const char*>(&value), sizeof value);
}

[[noreturn]] void serve(int socket, const std::function<std::string(std::size_t)>& work)
{
    // One thread per worker: the pictures are run side by side, and OpenCV's
    // own threads gain nothing on the engines' small steps (a lone worker
    // with all of them is no faster) while their hand-overs cost CPU time.
    // The results do not depend on the thread count.
    cv::setNumThreads(1);
    word index = 0;
    while (receiveall(socket, reinterpret_cast<char*>(&index), sizeof index)) {
        const std::string result = work(static_cast<std::size_t>(index));
        if (!sendword(socket, result.size()) || !sendall(socket, result.data(), result.size()))
            ::_exit(1);
    }
    // _exit: the main process's buffers and static objects are not ours to flush.
    ::_exit(0);
}

struct worker {
    pid_t pid = -1;
    int socket = -1;
    std::optional<std::size_t> task;
};

// Why a worker ended, for the picture it was working on.
std::string endreason(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return "the worker process running it was lost";
    if (WIFSIGNALED(status))
        return std::string("the worker process running it was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "the worker process running it ended with status " + std::to_string(WEXITSTATUS(status));
}

class pool {
public:
    explicit pool(const std::function<std::string(std::size_t)>& work) : work_(work) {}

    worker start()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(errno));
        // Buffered output would otherwise be written twice.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(errno));
        }
        if (pid == 0) {
            ::close(pair[0]);
            for (const int other : sockets_)
                ::close(other);
            serve(pair[1], work_);
        }
        ::close(pair[1]);
        sockets_.push_back(pair[0]);
        return {pid, pair[0], std::nullopt};
    }

    void stop(worker& w)
    {
        ::close(w.socket);
        sockets_.erase(std::find(sockets_.begin(), sockets_.end(), w.socket));
        w.socket = -1;
    }

private:
    const std::function<std::string(std::size_t)>& work_;
    std::vector<int> sockets_;  // the main process's ends, closed in each new worker
};

}  // namespace

void runinworkers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)>& work,
                  const std::function<void(std::size_t, const std::string&)>& done,
                  const std::function<void(std::size_t, const std::string&)>& lost)
{
    pool processes(work);
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < count; ++i)
        waiting.push_back(i);
    std::vector<worker> running;
    for (std::size_t n = 0; n < std::min<std::size_t>(workers, count); ++n)
        running.push_back(processes.start());

    // Each idle worker takes the next picture, or is told to stop by the end
    // of its stream. Stopped workers are reaped only once all have stopped:
    // a process takes milliseconds to exit, and waiting for each in turn
    // would hold up the results of the others.
    const auto assign = [&](worker& w) {
        if (waiting.empty()) {
            processes.stop(w);
            return;
        }
        w.task = waiting.front();
        waiting.pop_front();
        sendword(w.socket, *w.task);  // a failure shows as the worker's end below
    };
    for (worker& w : running)
        assign(w);

    while (true) {
        std::vector<pollfd> watched;
        for (const worker& w : running)
            if (w.socket >= 0)
                watched.push_back({w.socket, POLLIN, 0});
        if (watched.empty())
            break;
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot wait for the workers: ") + std::strerror(errno));
        }
        for (const pollfd& ready : watched) {
            if (ready.revents == 0)
                continue;
            worker& w = *std::find_if(running.begin(), running.end(),
                                      [&](const worker& candidate) { return candidate.socket == ready.fd; });
            word size = 0;
            std::string result;
            bool whole = receiveall(w.socket, reinterpret_cast<char*>(&size), sizeof size);
            if (whole) {
                result.resize(static_cast<std::size_t>(size));
                whole = receiveall(w.socket, result.data(), result.size());
            }
            if (whole) {
                const std::size_t task = *w.task;
                w.task.reset();
                assign(w);
                done(task, result);
                continue;
            }
            processes.stop(w);
            const std::string reason = endreason(w.pid);
            lost(*w.task, reason);
            w = waiting.empty() ? worker{} : processes.start();
            if (w.socket >= 0)
                assign(w);
        }
    }
    for (const worker& w : running)
        if (w.pid > 0)
            ::waitpid(w.pid, nullptr, 0);
}

}  // namespace platefindtool
