/*
 * Counts requests into timed windows and turns each closed one into whole requests per second,
 * writing through the references of a by-value argument.
 */
#include "VqThroughputWindow.h"

#include "VqTickClock.h"

bool VqCountRequest(VqThroughputWindow window, long now, long duration, int interval)
{
    const int elapsed = TicksToSeconds(now - window.start);
    if (window.start == 0) {
        if (elapsed > 10) {
            window.start = now - duration;
            window.requests = 1;
        } else {
            ++window.requests;
        }
        return false;
    }
    if (elapsed <= interval) {
        ++window.requests;
        return false;
    }
    // Integer division: 120 requests over 7 seconds give 17, and with 11 from the window before
    // the average becomes 14.
    const int thr = window.requests / elapsed;
    window.avgThroughput = window.throughput != 0 ? (thr + window.throughput) / 2 : thr;
    window.throughput = thr;
    if (thr > window.maxThroughput)
        window.maxThroughput = thr;
    if (window.minThroughput == 0 || window.minThroughput > thr)
        window.minThroughput = thr;
    window.start = now;
    window.requests = 1;
    return true;
}
