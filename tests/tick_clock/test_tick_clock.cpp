/*
 * Checks the tick clock in both of its units: monotonic microseconds by default and wall-clock
 * seconds once the process-wide flag is set. SecondTicks holds that flag for the length of one
 * test, so the others find the default.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "VqTickClock.h"

namespace {

// Reads the monotonic clock directly, cut to whole microseconds, as an outside measure for
// GetTicks.
long monotonicMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000000L + now.tv_nsec / 1000;
}

/* Restores the process-wide source after a test that switched it. */
struct SecondTicks {
    SecondTicks() { g_bUseRegularPerformanceCounter = true; }
    ~SecondTicks() { g_bUseRegularPerformanceCounter = false; }
};

} // namespace

TEST(TickClock, CountsMonotonicMicrosecondsAlsoWhileTheThreadSleeps)
{
    ASSERT_FALSE(g_bUseRegularPerformanceCounter);
    EXPECT_EQ(TicksPerSecond(), 1000000);
    // The order matters: the direct readings enclose both GetTicks calls, so the bounds hold only
    // if the two share the same starting point and unit.
    long before = monotonicMicroseconds();
    long start = GetTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    long end = GetTicks();
    long after = monotonicMicroseconds();

    /* A processor-time clock would barely move while the thread sleeps. */
    EXPECT_GE(end - start, 250000);
    EXPECT_GE(start, before);
    EXPECT_LE(end, after);
    EXPECT_EQ(TicksToSeconds(end - start), static_cast<int>((end - start) / 1000000));
}

TEST(TickClock, ConvertsMicrosecondTicks)
{
    // Both conversions cut toward zero, so 999,999 ticks are 0 seconds and -1,500,000 are -1. The
    // 30-day row needs 64-bit arithmetic: its 2,592,000,000 milliseconds exceed a signed 32-bit
    // integer.
    const struct {
        long ticks;
        int seconds;
        long milliseconds;
    } cases[] = {
        {0, 0, 0},
        {999999, 0, 999},
        {1000000, 1, 1000},
        {2500000, 2, 2500},
        {-1500000, -1, -1500},
        {86400L * 1000000L * 30, 86400 * 30, 86400L * 1000L * 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TicksToSeconds(c.ticks), c.seconds) << c.ticks;
        EXPECT_EQ(TicksToMilliseconds(c.ticks), c.milliseconds) << c.ticks;
    }
}

TEST(TickClock, WallClockSecondsOnceSwitched)
{
    SecondTicks seconds;
    EXPECT_EQ(TicksPerSecond(), 1);
    long before = static_cast<long>(time(nullptr));
    long ticks = GetTicks();
    EXPECT_GE(ticks, before);
    // Two seconds of slack allow for the clock moving on between the calls.
    EXPECT_LE(ticks, before + 2);
    EXPECT_EQ(TicksToSeconds(75), 75);
    EXPECT_EQ(TicksToSeconds(-3), -3);
    EXPECT_EQ(TicksToMilliseconds(3), 3000);
    /* A working source is never switched back. */
    EXPECT_FALSE(CheckTickSource());
    EXPECT_TRUE(g_bUseRegularPerformanceCounter);
}

TEST(TickClock, AWorkingSourceIsKept)
{
    // False means the source was left unchanged.
    EXPECT_FALSE(CheckTickSource());
    EXPECT_FALSE(g_bUseRegularPerformanceCounter);
    EXPECT_GT(GetTicks(), 0);
}
