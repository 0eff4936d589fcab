/*
 * Keeps a cluster's throughput figures, renders them as text or as trace records, and runs two
 * queries over its servers. A success is only noted in two atomics by NoteSuccess;
 * CountPendingSuccesses later drains those notes into the statistics through
 * UpdatePerformanceStats, as PrintStats does before it reads the figures. Methods that walk
 * m_Servers hold the read side of m_pRWLock, and where m_Lock is needed as well it is taken
 * second.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KivRWLock.h"
#include "VqClusterInternal.h"
#include "VqClusterLocks.h"
#include "VqThroughputWindow.h"
#include "VqTickClock.h"

namespace {

/* Appends a formatted line at the end of the text in buffer, never past
   size bytes. */
template <typename... Args>
void AppendLine(char* buffer, size_t size, const char* format, Args... args)
{
    const size_t used = std::strlen(buffer);
    // Stops when only the terminator fits: with size 10 and 9 characters used, no byte is left for
    // text.
    if (used + 1 >= size)
        return;
    std::snprintf(buffer + used, size - used, format, args...);
}

} // namespace

void CVqCluster::UpdatePerformanceStats(long now, long duration)
{
    VqCountRequest({m_StatsStart, m_RequestCount, m_Throughput, m_MaxThroughput, m_MinThroughput,
                    m_AvgThroughput},
                   now, duration, m_StatsInterval);
}

void CVqCluster::NoteSuccess(long duration)
{
    // The duration is stored before the count is raised with release order, so a drain whose
    // acquire exchange sees the new count also sees this duration or a later one.
    m_PendingDuration.store(duration, std::memory_order_relaxed);
    m_PendingSuccesses.fetch_add(1, std::memory_order_release);
}

void CVqCluster::CountPendingSuccesses(long now)
{
    // The exchange takes the whole count and leaves 0, so a success noted meanwhile waits for the
    // next drain and none is counted twice. One duration serves the whole batch: after 10, 30 and
    // 20 are noted in turn, three updates run with 20.
    int pending = m_PendingSuccesses.exchange(0, std::memory_order_acquire);
    const long duration = m_PendingDuration.load(std::memory_order_relaxed);
    while (pending-- > 0)
        UpdatePerformanceStats(now, duration);
}

char* CVqCluster::PrintStats(char* textBuffer, size_t bufferSize)
{
    VqReadHold hold(*m_pRWLock);
    const int active = GetActiveServerCount();
    int threshold, throughput, maxThroughput, minThroughput, avgThroughput;
    {
        // The figures are copied out together, so m_Lock is free again before any formatting and
        // before the servers print themselves.
        KivAutoLock lock(m_Lock);
        const long now = GetTicks();
        // Without a positive tick the successes stay pending for a later call.
        if (now > 0)
            CountPendingSuccesses(now);
        threshold = m_ActiveThreshold;
        throughput = m_Throughput;
        maxThroughput = m_MaxThroughput;
        minThroughput = m_MinThroughput;
        avgThroughput = m_AvgThroughput;
    }
    const int state = m_State.load();
    const char* stateName = state >= INIT && state <= FAILED ? m_StateToString[state] : "";

    if (!textBuffer) {
        VQ_TRACE(VQ_TC_STATISTICS, "PrintStats", [&](VqTracing& t) {
            VqSetMessage(t, "Cluster statistics");
            t.SetData(41, stateName);
            t.SetData(42, m_ClusterId);
            t.SetData(43, static_cast<int>(m_Servers.size()));
            t.SetData(50, threshold);
            t.SetData(49, maxThroughput);
            t.SetData(48, minThroughput);
            t.SetData(47, throughput);
        });
        for (CVqServerHandle* server : m_Servers)
            server->PrintStats(nullptr, 0);
        return nullptr;
    }

    // Text is added after what the buffer already holds, so it must arrive terminated; with size 0
    // not even its first byte may be read.
    if (bufferSize == 0)
        return textBuffer;
    AppendLine(textBuffer, bufferSize, "Cluster [%d]:\n", m_ClusterId);
    AppendLine(textBuffer, bufferSize, "    state is %s \n", stateName);
    AppendLine(textBuffer, bufferSize, "    active servers/threshold is %d/%d\n", active,
               threshold);
    AppendLine(textBuffer, bufferSize, "    throughput is %d (req/sec)\n", throughput);
    AppendLine(textBuffer, bufferSize, "    max throughput is %d (req/sec)\n", maxThroughput);
    AppendLine(textBuffer, bufferSize, "    min throughput is %d (req/sec)\n", minThroughput);
    AppendLine(textBuffer, bufferSize, "    avg throughput is %d (req/sec)\n", avgThroughput);
    for (CVqServerHandle* server : m_Servers) {
        // Each server gets the unused tail as if it were a whole buffer: with 300 of 1000 bytes
        // used, it starts at offset 300 with 700 bytes.
        const size_t used = std::strlen(textBuffer);
        if (used + 1 >= bufferSize)
            break;
        server->PrintStats(textBuffer + used, bufferSize - used);
    }
    return textBuffer;
}

long CVqCluster::GetMaxBufferSize()
{
    VqReadHold hold(*m_pRWLock);
    KivAutoLock lock(m_Lock);
    // Starting at the limit caps the answer there, however large the servers' sizes are.
    long smallest = kMaxBufferLimit;
    bool found = false;
    for (CVqServerHandle* server : m_Servers) {
        const CVqServerHandle::Vq_ServerState_t state = VqServerState(server);
        if (state == CVqServerHandle::DISABLED || state == CVqServerHandle::FAILED)
            continue;
        /* Read as the 32-bit value the size query stores. */
        const int32_t size = static_cast<int32_t>(server->GetMaxBufferSize());
        // A size that lowers nothing still proves that a usable server exists. Sizes under
        // kMinBufferSize are passed over, and if no server counts, the minimum itself is returned.
        if (size >= smallest) {
            found = true;
        } else if (size >= kMinBufferSize) {
            smallest = size;
            found = true;
        }
    }
    return found ? smallest : kMinBufferSize;
}

int CVqCluster::DNSFlushServerAddress()
{
    VqReadHold hold(*m_pRWLock);
    int result = 0;
    for (CVqServerHandle* server : m_Servers) {
        result = server->DNSFlushServerAddress();
        VQ_CLUSTER_TRACE("DNSFlushServerAddress", "ServerAddressInfo Refreshed: %s",
                         VqServerHost(server));
    }
    return result;
}
