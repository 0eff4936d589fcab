#ifndef VQ_TIME_VALUE_H
#define VQ_TIME_VALUE_H

#include <cstdint>
#include <vector>

#include "vq_export.h"

/* A time of day or a duration in seconds and microseconds. */
class VQ_EXPORT CTimeValue {
public:
    CTimeValue() : seconds(0), microseconds(0) {}
    CTimeValue(int64_t s, int64_t us) : seconds(s), microseconds(us) {}

    /* Brings microseconds within -999,999..999,999, of the seconds' sign
       when the seconds are non-zero. */
    void Normalize();
    /* The current time of day, normalised. */
    CTimeValue& GetCurrentTime();
    /* "%02ld:%02ld:%02ld.%06ld" (hours unbounded, minutes, seconds,
       microseconds) into out, at most 22 bytes with the terminator; the
       formatter's result. */
    int GetFormattedTimeValue(char* out) const;

    int64_t seconds;
    int64_t microseconds;
};

/* The per-call stopwatch of a traced operation. */
class VQ_EXPORT CStopwatch {
public:
    CStopwatch();
    /* Restarts: no splits, start at the current time. */
    void start();
    /* Records the current time as a split. */
    void split();
    /* The last split minus start, normalised; -1 s -1 us without a split. */
    CTimeValue GetLastSplit() const;
    /* Releases the recorded splits. */
    void clearSplits();

private:
    CTimeValue m_start;
    std::vector<CTimeValue> m_splits;
};

/* The whole seconds since the epoch and the milliseconds within that
   second; both 0 when the clock cannot be read. */
VQ_CAPI void GetPreciseTime(int& seconds, int& milliseconds);

#endif
