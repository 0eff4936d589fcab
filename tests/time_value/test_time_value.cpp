/*
 * Checks time values, the stopwatch built on them and the helpers that split or shorten a time.
 * The shared rule is that seconds and microseconds carry the same sign after Normalize, with the
 * microseconds below one million in size. Conversions to milliseconds cut off the remainder and do
 * not round.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <sys/time.h>

#include "VqTimeSplit.h"
#include "VqTimeValue.h"

TEST(TimeValue, NormalizeBringsMicrosecondsInRangeAndSign)
{
    struct Case {
        int64_t s, us, wantS, wantUs;
    } cases[] = {
        {2, 2500000, 4, 500000},
        {1, -5, 0, 999995},
        {-1, 5, 0, -999995},
        {-3, 1500000, -1, -500000},
        {0, -5, 0, -5},
        {-1, -1, -1, -1},
        {0, -2500000, -2, -500000},
        {5, 999999, 5, 999999},
        {0, 1000000, 1, 0},
    };
    for (const Case& c : cases) {
        CTimeValue value(c.s, c.us);
        value.Normalize();
        EXPECT_EQ(value.seconds, c.wantS) << c.s << " s " << c.us << " us";
        EXPECT_EQ(value.microseconds, c.wantUs) << c.s << " s " << c.us << " us";
    }
}

TEST(TimeValue, FormattedAsHoursMinutesSecondsMicroseconds)
{
    struct Case {
        int64_t s, us;
        const char* text;
    } cases[] = {
        {3725, 500000, "01:02:05.500000"},
        {59, 7, "00:00:59.000007"},
        {360000, 0, "100:00:00.000000"},
        {0, 0, "00:00:00.000000"},
    };
    for (const Case& c : cases) {
        char out[22];
        int written = CTimeValue(c.s, c.us).GetFormattedTimeValue(out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.text)));
    }
    /* Never more than 22 bytes, whatever the value. */
    char guarded[32];
    std::memset(guarded, 'X', sizeof guarded);
    // Printed in full, 596523:14:07 with twelve microsecond digits would take 25 characters. The
    // NUL at index 21 shows the text was cut to fit, and the X after it that nothing was written
    // further on.
    CTimeValue(2147483647, 999999999999).GetFormattedTimeValue(guarded);
    EXPECT_EQ(guarded[21], '\0');
    EXPECT_EQ(guarded[22], 'X');
}

TEST(TimeValue, CurrentTimeIsNormalisedWallClock)
{
    struct timeval before;
    gettimeofday(&before, nullptr);
    CTimeValue now;
    // The call fills the object and returns a reference to that same object, so it can be used
    // inside an expression.
    CTimeValue& self = now.GetCurrentTime();
    EXPECT_EQ(&self, &now);
    EXPECT_GE(now.seconds, before.tv_sec);
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LE(now.microseconds, 999999);
}

TEST(Stopwatch, LastSplitMeasuresFromStart)
{
    CStopwatch watch;
    watch.start();
    // With no split taken, -1 in both parts marks the missing value; a real split gives parts of
    // zero or more.
    CTimeValue none = watch.GetLastSplit();
    EXPECT_EQ(none.seconds, -1);
    EXPECT_EQ(none.microseconds, -1);
    watch.split();
    CTimeValue elapsed = watch.GetLastSplit();
    EXPECT_EQ(elapsed.seconds, 0);
    EXPECT_GE(elapsed.microseconds, 0);
    EXPECT_LT(elapsed.microseconds, 1000000);
    watch.clearSplits();
    EXPECT_EQ(watch.GetLastSplit().seconds, -1);
    watch.split();
    watch.start(); /* a restart forgets the splits */
    EXPECT_EQ(watch.GetLastSplit().microseconds, -1);
}

TEST(PreciseTime, SecondsAndMillisecondsFromOneCount)
{
    // Starting from -1 makes an output that was not set fail the checks.
    int seconds = -1;
    int milliseconds = -1;
    VqSplitPreciseTime(1700000000, 123456, seconds, milliseconds);
    EXPECT_EQ(seconds, 1700000000);
    EXPECT_EQ(milliseconds, 123);
    // 999,999 us stays at 999 ms; rounding up would give 1000, which is outside the range for
    // milliseconds.
    VqSplitPreciseTime(1700000000, 999999, seconds, milliseconds);
    EXPECT_EQ(seconds, 1700000000);
    EXPECT_EQ(milliseconds, 999);

    struct timeval before;
    gettimeofday(&before, nullptr);
    GetPreciseTime(seconds, milliseconds);
    EXPECT_GE(seconds, before.tv_sec);
    EXPECT_LE(seconds, before.tv_sec + 5);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LE(milliseconds, 999);
}

TEST(ElapsedMilliseconds, TruncatesTowardZero)
{
    EXPECT_EQ(VqElapsedMilliseconds(CTimeValue(0, 999)), 0);
    EXPECT_EQ(VqElapsedMilliseconds(CTimeValue(0, 1000)), 1);
    EXPECT_EQ(VqElapsedMilliseconds(CTimeValue(2, 345678)), 2345);
    // -1.999 ms becomes -1, where rounding down would give -2.
    EXPECT_EQ(VqElapsedMilliseconds(CTimeValue(0, -1999)), -1);
}
