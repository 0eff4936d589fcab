/*
 * Provides clock readings, their normalized differences and a stopwatch that measures from its
 * start to its latest split. Call start before split, since GetLastSplit subtracts the stored
 * start time. Normalize keeps seconds and microseconds from having opposite signs, which both
 * readings and differences rely on.
 */
#include "VqTimeValue.h"

#include <cstdio>

#include <sys/time.h>

#include "VqTimeSplit.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

/* a - b in 32-bit arithmetic (wrapping), sign-extended. */
int64_t difference32(int64_t a, int64_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
}

} // namespace

void CTimeValue::Normalize()
{
    if (microseconds > 999999 || microseconds < -999999) {
        seconds += microseconds / kMicrosPerSecond;
        microseconds %= kMicrosPerSecond;
    }
    // Borrows or carries one second when the signs differ: 2 s and -300000 us become 1 s and
    // 700000 us.
    if (seconds > 0 && microseconds < 0) {
        seconds -= 1;
        microseconds += kMicrosPerSecond;
    } else if (seconds < 0 && microseconds > 0) {
        seconds += 1;
        microseconds -= kMicrosPerSecond;
    }
}

CTimeValue& CTimeValue::GetCurrentTime()
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) {
        seconds = now.tv_sec;
        microseconds = now.tv_usec;
    } else {
        seconds = 0;
        microseconds = 0;
    }
    Normalize();
    return *this;
}

// The buffer must hold 22 bytes. Seconds are cut to 32 bits first; 3661 s and 5 us give
// 01:01:01.000005.
int CTimeValue::GetFormattedTimeValue(char* out) const
{
    int32_t t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
    long hours = t / 3600;
    long minutes = (t % 3600) / 60;
    long secs = t % 60;
    return std::snprintf(out, 22, "%02ld:%02ld:%02ld.%06ld", hours, minutes, secs,
                         static_cast<long>(microseconds));
}

CStopwatch::CStopwatch() = default;

void CStopwatch::start()
{
    m_start = CTimeValue();
    m_start.Normalize();
    m_splits.clear();
    m_start.GetCurrentTime();
}

void CStopwatch::split()
{
    CTimeValue now;
    m_splits.push_back(now.GetCurrentTime());
}

CTimeValue CStopwatch::GetLastSplit() const
{
    // With no split yet, -1 in both fields marks the missing result.
    if (m_splits.empty())
        return CTimeValue(-1, -1);
    // From 10 s 900000 us to 12 s 100000 us the raw difference is 2 s and -800000 us, which
    // Normalize turns into 1 s 200000 us.
    const CTimeValue& last = m_splits.back();
    CTimeValue elapsed(difference32(last.seconds, m_start.seconds),
                       difference32(last.microseconds, m_start.microseconds));
    elapsed.Normalize();
    return elapsed;
}

void CStopwatch::clearSplits()
{
    // Swapping with an empty vector also gives up the storage, which clear in start does not do.
    std::vector<CTimeValue>().swap(m_splits);
}

void VqSplitPreciseTime(int64_t seconds, int64_t microseconds, int& wholeSeconds,
                        int& milliseconds)
{
    // 5 s and 123456 us make 5123 ms, split again into 5 and 123.
    int64_t total = seconds * 1000 + microseconds / 1000;
    wholeSeconds = static_cast<int>(total / 1000);
    milliseconds = static_cast<int>(total % 1000);
}

int VqElapsedMilliseconds(const CTimeValue& elapsed)
{
    // Each cut goes through unsigned, so too large a value wraps instead of overflowing a signed
    // type.
    int64_t seconds32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(elapsed.seconds)));
    int64_t ms = seconds32 * 1000 + elapsed.microseconds / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

void GetPreciseTime(int& seconds, int& milliseconds)
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        seconds = 0;
        milliseconds = 0;
        return;
    }
    VqSplitPreciseTime(now.tv_sec, now.tv_usec, seconds, milliseconds);
}
