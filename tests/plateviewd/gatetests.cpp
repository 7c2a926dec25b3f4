// The bound on work: workers run, the queue waits, beyond both a request is
// refused at once.
#include "plateviewd/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

constexpr auto longestwait = std::chrono::seconds(30);  // for a thread to reach where it is expected

// Waits, with a bound, until the condition holds.
template <typename Condition>
bool eventually(Condition&& holds)
{
    const auto deadline = std::chrono::steady_clock::now() + longestwait;
    while (!holds() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holds();
}

TEST(gate, onewaitsinthequeueandthenextisrefused)
{
    plateviewd::gate turns(1, 1);
    ASSERT_TRUE(turns.enter());
    std::optional<plateviewd::gate::turn> first(std::in_place, turns);
    std::future<bool> second = std::async(std::launch::async, [&] {
        if (!turns.enter())
            return false;
        const plateviewd::gate::turn held(turns);
        return true;
    });
    ASSERT_TRUE(eventually([&] { return turns.waitingcount() == 1; }));
    EXPECT_EQ(turns.runningcount(), 1u);
    EXPECT_FALSE(turns.enter()) << "beyond the worker and the queue";
    EXPECT_EQ(turns.waitingcount(), 1u);
    first.reset();
    ASSERT_EQ(second.wait_for(longestwait), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_EQ(turns.runningcount(), 0u);
    EXPECT_EQ(turns.waitingcount(), 0u);
}

}  // namespace
