/*
 * Time is read through one atomic function pointer, so a concurrent reader sees either the old or
 * the new clock; it is never null and is called unchecked.
 */
#include "VqAgentKeyClock.h"

#include <atomic>
#include <chrono>

namespace {

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<VqAgentKeyClockFn> g_clock{&monotonicMs};

}  // namespace

int64_t VqAgentKeyNowMs()
{
    return g_clock.load(std::memory_order_acquire)();
}

void VqAgentKeySetClock(VqAgentKeyClockFn clock)
{
    g_clock.store(clock != nullptr ? clock : &monotonicMs, std::memory_order_release);
}
