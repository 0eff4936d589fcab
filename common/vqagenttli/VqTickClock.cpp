/*
 * Reads a tick counter and converts tick differences to seconds or milliseconds. One shared flag
 * picks the unit: microseconds of the monotonic clock, or whole seconds of the time of day when it
 * is set, as CheckTickSource does after a failed read. Ticks taken before that switch do not
 * compare with later ones, so the check belongs ahead of the measuring.
 */
#include "VqTickClock.h"

#include <climits>
#include <ctime>

std::atomic<bool> g_bUseRegularPerformanceCounter(false);

namespace {

const long kMicrosecondTicks = 1000000;

bool secondTicks() { return g_bUseRegularPerformanceCounter.load(std::memory_order_relaxed); }

int clampToInt(long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

long TicksPerSecond() { return secondTicks() ? 1 : kMicrosecondTicks; }

long GetTicks()
{
    if (secondTicks())
        return static_cast<long>(time(nullptr));
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return -1;
    return static_cast<long>(now.tv_sec) * kMicrosecondTicks + now.tv_nsec / 1000;
}

bool CheckTickSource()
{
    if (GetTicks() >= 0)
        return false;
    g_bUseRegularPerformanceCounter.store(true);
    return true;
}

int TicksToSeconds(long ticks)
{
    if (secondTicks())
        return clampToInt(ticks);
    /* Integer division truncates toward zero like the conversion of the
       quotient would, without a floating-point range to overflow. */
    return clampToInt(ticks / kMicrosecondTicks);
}

long TicksToMilliseconds(long ticks)
{
    if (!secondTicks())
        return ticks / 1000;
    // Saturates instead of multiplying, since signed overflow would be undefined.
    if (ticks > LONG_MAX / 1000)
        return LONG_MAX;
    if (ticks < LONG_MIN / 1000)
        return LONG_MIN;
    return ticks * 1000;
}
