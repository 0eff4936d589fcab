/*
 * Keeps a cluster's list of owned servers, its own state and the figures used to spread requests
 * over the servers. AddServer fills m_Servers, m_Capacity and m_Cost in step, so one index means
 * the same server in all three. The distribution code sees the servers only through a small
 * adapter. Changes to the lists are made under a read hold on m_pRWLock plus m_Lock, taken in that
 * order, while the cluster state is atomic and changes through StateTransition.
 */
#include "VqCluster.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "KivRWLock.h"
#include "VqClusterInternal.h"
#include "VqClusterLocks.h"
#include "VqDistributionTable.h"
#include "VqTickClock.h"

// Indexed by the state's value, so the order must match the enumeration from INIT to FAILED.
const char* const CVqCluster::m_StateToString[5] = {"INIT", "INACTIVE", "ACTIVE", "DISABLED",
                                                     "FAILED"};

std::atomic<int> CVqCluster::m_GlobalId(0);

namespace {

/* The distribution's view of the cluster's servers. */
class ClusterServers final : public VqDistributionSource {
public:
    // Keeps only a reference to the cluster; the objects built below live for a single call and so
    // cannot outlast it.
    explicit ClusterServers(const CVqCluster& cluster) : m_cluster(cluster) {}

    int ServerCount() const override { return static_cast<int>(m_cluster.m_Servers.size()); }
    bool IsActive(int index) const override
    {
        // An empty slot counts as not active instead of being dereferenced.
        const CVqServerHandle* server = m_cluster.m_Servers[index];
        return server && VqServerState(server) == CVqServerHandle::ACTIVE;
    }
    long long AverageResponseTicks(int index) const override
    {
        return m_cluster.m_Servers[index]->GetPerfStats().avgResponseTicks;
    }
    const char* ServerName(int index) const override
    {
        return VqServerHost(m_cluster.m_Servers[index]);
    }
    void SetTraceFields(VqTracing& record) const override { m_cluster.SetTraceFields(record); }

private:
    const CVqCluster& m_cluster;
};

} // namespace

CVqCluster::CVqCluster()
    : m_State(INIT),
      m_pRWLock(nullptr),
      m_pLockName(new char[kLockNameSize]),
      m_FailOverPercent(0),
      m_ActiveThreshold(0),
      m_ClusterId(m_GlobalId.fetch_add(1)),
      m_TimeoutSum(0),
      m_MaxThroughput(0),
      m_MinThroughput(0),
      m_AvgThroughput(0),
      m_Throughput(0),
      m_StatsInterval(kStatsInterval),
      m_RequestCount(0),
      m_StatsStart(0),
      m_TraceServerCount(0)
{
    // The name needs m_ClusterId, which the initializer list has already taken from the shared
    // counter, so clusters built on different threads get different numbers.
    std::snprintf(m_pLockName, kLockNameSize, "HCORWLock ClusterId: %d", m_ClusterId);
    m_pRWLock = new KivRWLock(m_pLockName);
}

CVqCluster::~CVqCluster()
{
    for (CVqServerHandle* server : m_Servers)
        delete server;
    m_Servers.clear();
    m_Capacity.clear();
    m_Cost.clear();
    // The lock was built with m_pLockName, so the lock goes first and the name after it.
    delete m_pRWLock;
    delete[] m_pLockName;
}

void CVqCluster::SetTraceFields(VqTracing& record) const
{
    // Works from atomics and the fixed id without taking m_Lock, so a trace can be written whether
    // or not the caller holds it. m_TraceServerCount stands in for m_Servers.size() for the same
    // reason.
    const int state = m_State.load();
    record.SetData(41, state >= INIT && state <= FAILED ? m_StateToString[state] : "");
    record.SetData(42, m_ClusterId);
    record.SetData(43, m_TraceServerCount.load());
}

// serverCount is only checked for being positive; the distribution is sized from m_Servers itself.
// failOverPercent is kept for Enable, which turns it into a number of servers.
int CVqCluster::Init(int serverCount, int failOverPercent)
{
    VqReadHold hold(*m_pRWLock);
    KivAutoLock lock(m_Lock);
    /* Compared unsigned, so a negative percentage is out of range too. */
    if (serverCount <= 0 || static_cast<unsigned>(failOverPercent) > 100u)
        return 1;
    m_FailOverPercent = failOverPercent;
    ResetDistribution();
    CheckTickSource();
    return 0;
}

// Returns a server even when its Init fails, with the code in result and the state moved towards
// FAILED. The caller must hold m_Lock, since m_TimeoutSum changes here.
CVqServerHandle* CVqCluster::NewServer(char* host, int port, const char* agentName,
                                       const char* sharedSecret,
                                       const CVqConfigFileManager* manager, int maxConnections,
                                       int minConnections, int connectionStep,
                                       int requestTimeout, long apiVersion, bool roundRobin,
                                       long dnsLookupInterval, int plain, int preConnectedSocket,
                                       int& result)
{
    CVqServerHandle* server = new CVqServerHandle();
    result = server->Init(host, port, agentName, sharedSecret, manager, maxConnections,
                          minConnections, connectionStep, requestTimeout, apiVersion, plain,
                          preConnectedSocket, roundRobin, dnsLookupInterval);
    if (result != 0) {
        server->StateTransition(CVqServerHandle::INIT, CVqServerHandle::FAILED);
    } else {
        // Only usable servers add their time-out; ProcessRequest allows a request twice this sum.
        m_TimeoutSum += requestTimeout;
        server->StateTransition(CVqServerHandle::INIT, CVqServerHandle::DISABLED);
    }
    return server;
}

int CVqCluster::AddServer(char* host, int port, const char* agentName, const char* sharedSecret,
                          const CVqConfigFileManager* manager, int maxConnections,
                          int minConnections, int connectionStep, int requestTimeout,
                          long apiVersion, bool roundRobin, long dnsLookupInterval, int plain,
                          int preConnectedSocket)
{
    VQ_CLUSTER_TRACE("AddServer", "Adding server");
    VqReadHold hold(*m_pRWLock);
    KivAutoLock lock(m_Lock);
    int result = 0;
    CVqServerHandle* server =
        NewServer(host, port, agentName, sharedSecret, manager, maxConnections, minConnections,
                  connectionStep, requestTimeout, apiVersion, roundRobin, dnsLookupInterval, plain,
                  preConnectedSocket, result);
    // A server that failed to initialize is stored too, so a nonzero return still lengthens the
    // list, and the destructor frees it like the others.
    m_Servers.push_back(server);
    m_TraceServerCount.store(static_cast<int>(m_Servers.size()));
    m_Capacity.push_back(0.0);
    m_Cost.push_back(0.0);
    if (result != 0)
        VQ_CLUSTER_TRACE("AddServer", "Failed to add server.");
    return result;
}

void CVqCluster::ResetThroughput()
{
    VqReadHold hold(*m_pRWLock);
    KivAutoLock lock(m_Lock);
    m_Throughput = 0;
    m_RequestCount = 0;
    m_StatsStart = 0;
    m_PendingSuccesses = 0;
}

// Returns the state found. Unless from is FAILED or equals to, a result equal to from tells the
// caller that this call made the change. FAILED is final: nothing leads out of it.
CVqCluster::Vq_ClusterState_t CVqCluster::StateTransition(Vq_ClusterState_t from,
                                                          Vq_ClusterState_t to)
{
    /* One compare-and-store, so two callers can never both make the same
       change take effect. */
    int found = m_State.load();
    // When the exchange loses a race it writes the current state into found, so the caller gets
    // the winner's state and not from.
    if (found != from || found == FAILED || found == to ||
        !m_State.compare_exchange_strong(found, to))
        return static_cast<Vq_ClusterState_t>(found);
    VQ_CLUSTER_TRACE("StateTransition", "Cluster State transition from %s to %s",
                     m_StateToString[from], m_StateToString[to]);
    // Runs after the new state is in place, and takes both locks itself. Entering ACTIVE keeps the
    // figures collected so far.
    if (to != ACTIVE)
        ResetThroughput();
    return from;
}

void CVqCluster::Disable()
{
    VQ_CLUSTER_TRACE("Disable", "Disabling cluster");
    {
        VqReadHold hold(*m_pRWLock);
        KivAutoLock lock(m_Lock);
        for (CVqServerHandle* server : m_Servers) {
            server->Disable();
            // The current state is passed as from, so the request to change does not depend on
            // which state the server was in. The cluster's own m_State is not touched here.
            server->StateTransition(VqServerState(server), CVqServerHandle::DISABLED);
        }
    }
    VQ_CLUSTER_TRACE("Disable", "Cluster disabled");
}

void CVqCluster::ResetDistribution()
{
    // The table object is temporary and works on the cluster's two vectors, so callers need m_Lock
    // for as long as the call runs.
    CVqDistributionTable(m_Capacity, m_Cost)
        .Reset(static_cast<int>(m_Servers.size()), ClusterServers(*this));
}

void CVqCluster::RecalibrateDistribution()
{
    CVqDistributionTable(m_Capacity, m_Cost).Recalibrate(ClusterServers(*this));
}

// A nonzero return means no server could be picked, and best is then not to be used;
// ProcessRequest gives up on it.
int CVqCluster::GetBestServerIndex(int& best)
{
    return CVqDistributionTable(m_Capacity, m_Cost).GetBest(ClusterServers(*this), best);
}

int CVqCluster::GetActiveServerCount()
{
    // DetermineAvailableServer gets here while Enable already holds m_Lock, so the same thread
    // takes this mutex a second time.
    KivAutoLock lock(m_Lock);
    int active = 0;
    for (const CVqServerHandle* server : m_Servers)
        if (VqServerState(server) == CVqServerHandle::ACTIVE)
            ++active;
    return active;
}

int CVqCluster::CheckConnectionStatus(Socket_Set_s* set, int count, int threshold)
{
    // The leading :: selects the free function; without it the method would call itself.
    return ::CheckConnectionStatus(set, count, threshold);
}

bool CVqCluster::CheckWritableConnections(pollfd* fds, Socket_Set_s* set, int count,
                                          int threshold)
{
    return ::CheckWritableConnections(fds, set, count, threshold);
}
