/*
 * Counts running and waiting callers under one mutex and refuses entry when both bounds are used
 * up; a turn's destructor calls leave, which wakes one waiter.
 */
#include "plateviewd/gate.h"

namespace plateviewd {

bool gate::enter()
{
    std::unique_lock<std::mutex> hold(lock);
    // With 2 workers and a queue of 3, a sixth caller is refused.
    if (running + waiting >= std::size_t{workers} + queue)
        return false;
    ++waiting;
    freed.wait(hold, [&] { return running < workers; });
    --waiting;
    ++running;
    return true;
}

void gate::leave()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        --running;
    }
    freed.notify_one();
}

std::size_t gate::waitingcount() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return waiting;
}

std::size_t gate::runningcount() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return running;
}

}  // namespace plateviewd
