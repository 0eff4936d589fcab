/*
 * Picks a server for each request by spending per-server capacity that is refilled when it runs
 * out. GetBest scans for the largest remaining capacity, charges the winner its cost and reports
 * its index. Recalibrate rebuilds both tables from the source's response times, for example when
 * no capacity is left or when a server with capacity is no longer ACTIVE. The tables belong to the
 * owner and must match the server list in size and order.
 */
#include "VqDistributionTable.h"

#include "VqClusterTrace.h"

#define TRACE(source, name, ...)                                                             \
    VQ_CLUSTER_TRACE_AT(VQ_TC_CLUSTER, name,                                                 \
                        [&](VqTracing& t) { (source).SetTraceFields(t); }, __VA_ARGS__)

void CVqDistributionTable::Clear()
{
    m_Capacity.clear();
    m_Cost.clear();
}

void CVqDistributionTable::Append(double capacity, double cost)
{
    m_Capacity.push_back(capacity);
    m_Cost.push_back(cost);
}

void CVqDistributionTable::Reset(int count, const VqDistributionSource& source)
{
    TRACE(source, "ResetDistribution", "Entered Function");
    Clear();
    if (count > 0) {
        m_Capacity.assign(static_cast<size_t>(count), 0.0);
        m_Cost.assign(static_cast<size_t>(count), 0.0);
    }
    TRACE(source, "ResetDistribution", "Leaving Function");
}

void CVqDistributionTable::Recalibrate(const VqDistributionSource& source)
{
    const int count = source.ServerCount();
    Reset(count, source);
    const bool tracing = VqClusterTraceOpen(VQ_TC_CLUSTER, "RecalibrateDistribution");
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        // An inactive server keeps 0.0 in both tables, so Scan does not choose it over one with
        // capacity.
        if (!source.IsActive(i)) {
            if (tracing)
                TRACE(source, "RecalibrateDistribution", "Server %s is not ACTIVE",
                      source.ServerName(i));
            continue;
        }
        const long long ticks = source.AverageResponseTicks(i);
        // The 1 added keeps a response time of 0 ticks from dividing by zero: 0 ticks give 1000, 9
        // give 100 and 19 give 50.
        const double thr = 1000.0 / (static_cast<double>(ticks) + 1.0);
        if (tracing)
            TRACE(source, "RecalibrateDistribution",
                  "Average response time for server %s is %lld ticks, thr is %3.4g",
                  source.ServerName(i), ticks, thr);
        m_Capacity[i] = 100.0;
        m_Cost[i] = thr;
        sum += thr;
    }
    if (sum == 0.0) {
        TRACE(source, "RecalibrateDistribution", "No servers are available.");
        return;
    }
    // Cost is the inverse of the server's share: throughputs of 100 and 50 sum to 150 and cost 1.5
    // and 3, so the faster server gets about twice the picks. A lone server costs 1 and gets 100
    // picks a round.
    for (double& cost : m_Cost)
        if (cost != 0.0)
            cost = sum / cost;
}

void CVqDistributionTable::Dump(const VqDistributionSource& source) const
{
    TRACE(source, "GetBestServerIndex", "--------------------\nDumping DistrTable");
    // The value traced as throughput is the cost of one pick.
    for (size_t i = 0; i < m_Capacity.size(); ++i)
        TRACE(source, "GetBestServerIndex",
              "Server %s: Current total capacity: %3.4g, current throughput: %3.4g\n",
              source.ServerName(static_cast<int>(i)), m_Capacity[i], m_Cost[i]);
    TRACE(source, "GetBestServerIndex", "--------------------\n");
}

void CVqDistributionTable::Scan(const VqDistributionSource& source, int& best, bool& recalibrated)
{
    const int count = static_cast<int>(m_Capacity.size());
    for (int i = 0; i < count; ++i) {
        if (m_Capacity[i] > 0.0 && !source.IsActive(i)) {
            /* A server left ACTIVE during the round: its capacity is stale.
               After the refill no inactive server has capacity, so the
               restarted scan cannot come back here. */
            TRACE(source, "GetBestServerIndex", "Recalibrating distribution.");
            Recalibrate(source);
            recalibrated = true;
            // The loop's increment makes this 0, so the scan starts over on the refilled table.
            i = -1;
            continue;
        }
        // On a tie the current best stays.
        if (m_Capacity[i] > m_Capacity[best]) {
            TRACE(source, "GetBestServerIndex", "Changing Best server index was %d is now %d",
                  best, i);
            best = i;
        }
    }
    if (m_Capacity[best] <= 0.0) {
        TRACE(source, "GetBestServerIndex", "No best server index resetting the distribution");
        Recalibrate(source);
    }
}

int CVqDistributionTable::GetBest(const VqDistributionSource& source, int& best)
{
    if (source.ServerCount() <= 0)
        return 1;
    /* The tables follow the server list; a list that changed size without a
       reset (it never should) is refilled rather than read out of range. */
    if (static_cast<int>(m_Capacity.size()) != source.ServerCount())
        Recalibrate(source);
    best = 0;
    const bool tracing = VqClusterTraceOpen(VQ_TC_CLUSTER, "GetBestServerIndex");
    TRACE(source, "GetBestServerIndex", "Entered Function");
    if (tracing)
        Dump(source);
    bool recalibrated = false;
    Scan(source, best, recalibrated);
    // The first scan may have ended by refilling an exhausted table, and then this one makes the
    // pick. After a restart the table was already fresh and one scan is enough.
    if (!recalibrated)
        Scan(source, best, recalibrated);
    if (m_Capacity[best] <= 0.0) {
        TRACE(source, "GetBestServerIndex", "No good servers found.");
        return 1;
    }
    // May drop below zero, since a pick needs only some capacity left: a server whose cost exceeds
    // 100 gets one pick a round.
    m_Capacity[best] -= m_Cost[best];
    if (tracing)
        TRACE(source, "GetBestServerIndex",
              "Selected server %s: Current total capacity: %3.4g, current throughput: %3.4g",
              source.ServerName(best), m_Capacity[best], m_Cost[best]);
    TRACE(source, "GetBestServerIndex", "Leaving Function");
    return 0;
}
