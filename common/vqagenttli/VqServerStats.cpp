/*
 * Folds request timings into a server handle's response and throughput figures and reports them on
 * demand. UpdatePerformanceStats changes the figures under m_Lock, GetPerfStats copies them out
 * under the same lock, and PrintStats combines that copy with the live connection counters. The
 * report goes to a trace record or into the caller's text, and the wait queue adds its own part
 * last.
 */
#include <stdarg.h>
#include <stdio.h>

#include "VqLogMessage.h"
#include "VqServerHandle.h"
#include "VqThroughputWindow.h"
#include "VqTickClock.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

enum : unsigned { kMsgNegativeResponse = 0x400C008, kPrologNegativeResponse = 0x4000008 };

/* Appends to a bounded text; the text stays terminated and is cut when
   full. */
class StatsText {
public:
    StatsText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity), m_used(0)
    {
        if (m_capacity > 0)
            m_buffer[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...)
    {
        // Also covers a capacity of 0, where there is no room even for the terminator.
        if (m_used + 1 >= m_capacity)
            return;
        va_list arguments;
        va_start(arguments, format);
        const int n = vsnprintf(m_buffer + m_used, m_capacity - m_used, format, arguments);
        va_end(arguments);
        // vsnprintf returns the length it wanted, not what it wrote, so a cut text counts only up
        // to the terminator. With capacity 10, 4 used and n = 20, m_used becomes 9 and later calls
        // add nothing.
        if (n > 0)
            m_used += static_cast<size_t>(n) < m_capacity - m_used ? static_cast<size_t>(n)
                                                                   : m_capacity - m_used - 1;
    }

    char* End() { return m_buffer + m_used; }
    size_t Left() const { return m_capacity - m_used; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_used;
};

} // namespace

void CVqServerHandle::UpdatePerformanceStats(long now, long responseTicks)
{
    // A negative duration is logged and dropped before the lock, so it touches neither the average
    // nor the request count.
    if (responseTicks < 0) {
        CVqError errors;
        VqCollectMessage(errors, "VqClient", __LINE__, kPrologNegativeResponse,
                         kMsgNegativeResponse);
        VqLogCollected(errors, __FILE__, __LINE__);
        return;
    }
    KivAutoLock hold(m_Lock);
    if (VqCountRequest({m_StatsStart, m_RequestCount, m_Throughput, m_MaxThroughput,
                        m_MinThroughput, m_AvgThroughput},
                       now, responseTicks, m_StatsInterval)) {
        /* Fast servers average over more samples. */
        const int thr = m_Throughput;
        const int half = thr >> 1;
        // The weight is recomputed only when VqCountRequest returns true. At 202 it is 100/101,
        // about 0.990, and at 1000 it is 499/500 = 0.998; below 202 it stays at 0.99.
        m_Smoothing = thr >= 202 ? static_cast<float>(half - 1) / static_cast<float>(half) : 0.99f;
    }
    const float keep = m_Smoothing;
    const float take = 1.0f - keep;
    // Moving average: with keep 0.99, an average of 1000 and a response of 2000 give about 1010,
    // and the cast drops the fraction.
    m_AvgResponseTicks = static_cast<long>(static_cast<double>(m_AvgResponseTicks) * keep +
                                           static_cast<double>(responseTicks) * take);
}

CVqServerHandle::PerfStats CVqServerHandle::GetPerfStats()
{
    KivAutoLock hold(m_Lock);
    PerfStats stats;
    stats.avgResponseMilliseconds = static_cast<int>(TicksToMilliseconds(m_AvgResponseTicks));
    stats.throughput = m_Throughput;
    stats.maxThroughput = m_MaxThroughput;
    stats.minThroughput = m_MinThroughput;
    stats.avgThroughput = m_AvgThroughput;
    stats.avgResponseTicks = m_AvgResponseTicks;
    return stats;
}

char* CVqServerHandle::PrintStats(char* textBuffer, size_t capacity)
{
    // The figures are copied before the lock is taken here, so the counters printed beside them
    // may be slightly newer.
    const PerfStats stats = GetPerfStats();
    KivAutoLock hold(m_Lock);
    if (!textBuffer) {
        VQ_TRACE(VQ_TC_STATISTICS, "PrintStats", [&](VqTracing& t) {
            VqSetMessage(t, "Server statistics");
            t.SetData(41, GetStateName());
            t.SetData(26, m_pHost ? m_pHost : "");
            t.SetData(27, m_Port);
            t.SetData(46, stats.avgResponseMilliseconds);
            t.SetData(49, stats.maxThroughput);
            t.SetData(48, stats.minThroughput);
            t.SetData(47, stats.throughput);
            t.SetData(43, m_OpenCount);
            t.SetData(45, m_BusyCount);
            t.SetData(44, m_FreeCount);
        });
        m_WaitQueue.PrintStats(nullptr);
        return nullptr;
    }
    StatsText text(textBuffer, capacity);
    text.Add("    Server [%s:%d]: \n", m_pHost ? m_pHost : "", m_Port);
    text.Add("        state is %s \n", GetStateName());
    text.Add("        average response time is %d (msec)\n", stats.avgResponseMilliseconds);
    text.Add("        average response time tics is %lld (ticks)\n",
             static_cast<long long>(stats.avgResponseTicks));
    text.Add("        throughput is %d (req/sec)\n", stats.throughput);
    text.Add("        max throughput is %d (req/sec)\n", stats.maxThroughput);
    text.Add("        min throughput is %d (req/sec)\n", stats.minThroughput);
    text.Add("        avg throughput is %d (req/sec)\n", stats.avgThroughput);
    text.Add("        Connections:\n");
    text.Add("            connection count is %d\n", m_OpenCount);
    text.Add("            free connection count is %d\n", m_FreeCount);
    text.Add("            busy connection count is %d\n", m_BusyCount);
    // A timed-out slot stays open but has left the busy count, so it is found by subtraction: 10
    // open, 6 free and 3 busy leave 1.
    text.Add("            timedout connection count is %d\n",
             m_OpenCount - m_FreeCount - m_BusyCount);
    // One byte left holds just the terminator, so the queue is asked only when it can add text.
    if (text.Left() > 1)
        m_WaitQueue.PrintStats(text.End(), text.Left());
    return textBuffer;
}
