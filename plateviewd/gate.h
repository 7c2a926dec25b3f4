// The bound on the pictures read at once and on the requests that wait for
// a turn: beyond both a request is refused at once, not queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace plateviewd {

class gate {
public:
    gate(unsigned workercount, unsigned queuelength) : workers(workercount), queue(queuelength) {}

    // A turn taken for its lifetime.
    class turn {
    public:
        explicit turn(gate& entered) : g(&entered) {}
        turn(turn&& other) noexcept : g(other.g) { other.g = nullptr; }
        turn(const turn&) = delete;
        turn& operator=(const turn&) = delete;
        turn& operator=(turn&&) = delete;
        ~turn()
        {
            if (g)
                g->leave();
        }

    private:
        gate* g;
    };

    // Waits for a worker; false at once, taking nothing, when there is no room.
    bool enter();
    std::size_t waitingcount() const;
    std::size_t runningcount() const;

private:
    void leave();

    const unsigned workers, queue;
    mutable std::mutex lock;
    std::condition_variable freed;
    std::size_t running = 0, waiting = 0;
};

}  // namespace plateviewd
