#ifndef VQ_CLUSTER_H
#define VQ_CLUSTER_H

#include <atomic>
#include <cstddef>
#include <vector>

#include "KivLock.h"
#include "VqCacheLine.h"
#include "VqAgentAPI.h"
#include "VqConnectionStatus.h"
#include "vq_export.h"

class CVqConfigFileManager;
class CVqServerHandle;
class CVqTliBuffer;
class KivRWLock;
class VqTracing;

/* One fail-over group of policy servers. Requests are spread over its
   ACTIVE servers by measured throughput; a server that fails a request is
   taken out of rotation, recovered by exactly one thread, and the request
   goes on to the next server until too few servers are ACTIVE or the
   deadline passes.

   Locks, outermost first: the read/write lock (held for reading by every
   operation for its whole run; only UpdateCluster writes), then m_Lock
   (server states, the distribution tables, the statistics), then each
   server's own mutex. A thread never takes the read/write lock twice, so
   none of these operations calls another of them. */
class VQ_EXPORT CVqCluster {
public:
    enum Vq_ClusterState_t { INIT = 0, INACTIVE = 1, ACTIVE = 2, DISABLED = 3, FAILED = 4 };

    /* Results of ProcessRequest (as the server's). */
    enum { VQ_OK = 0, VQ_ERR_FAILURE = 1, VQ_ERR_TIMEOUT = 2 };
    /* Results of Enable. */
    enum { ENABLE_OK = 0, ENABLE_BELOW_THRESHOLD = 1, ENABLE_FAILED = 15 };

    /* Most servers one parallel connect takes. */
    enum { kMaxParallelConnects = 1024 };
    /* Statistics window in seconds. */
    static constexpr int kStatsInterval = 20;
    /* Bytes of m_pLockName. */
    static constexpr size_t kLockNameSize = 64;
    /* GetMaxBufferSize: the largest and the smallest size reported. */
    static constexpr long kMaxBufferLimit = 2097152000L;
    static constexpr long kMinBufferSize = 32784L;

    static const char* const m_StateToString[5];

    CVqCluster();
    /* Deletes the servers; takes no lock (no request may be in flight). */
    ~CVqCluster();
    CVqCluster(const CVqCluster&) = delete;
    CVqCluster& operator=(const CVqCluster&) = delete;

    /* 0, or 1 when serverCount <= 0 or the percentage is outside 0..100. */
    int Init(int serverCount, int failOverPercent);
    /* Appends a server; its Init result (0, or 1 for invalid settings, the
       server then staying in the list as FAILED). */
    int AddServer(char* host, int port, const char* agentName, const char* sharedSecret,
                  const CVqConfigFileManager* manager, int maxConnections, int minConnections,
                  int connectionStep, int requestTimeout, long apiVersion, bool roundRobin,
                  long dnsLookupInterval, int plain, int preConnectedSocket);

    /* Connects the servers that are not ACTIVE in parallel and handshakes
       them: 0 enough servers ACTIVE, 1 enabled below the threshold, 15
       failure. Leaves m_State to the caller. */
    int Enable();
    /* Every server releases its connections (waiters woken) and becomes
       DISABLED; FAILED servers stay FAILED. */
    void Disable();
    /* Moves the cluster from "from" to "to" when it is in "from" (FAILED is
       final); the state found. */
    Vq_ClusterState_t StateTransition(Vq_ClusterState_t from, Vq_ClusterState_t to);
    Vq_ClusterState_t GetState() const { return static_cast<Vq_ClusterState_t>(m_State.load()); }

    /* Carries the request in tliBuffer; the reply replaces it. 0, 1, 2. */
    int ProcessRequest(CVqTliBuffer& tliBuffer);
    /* Brings INACTIVE servers back; true when fewer than the threshold are
       ACTIVE afterwards. */
    bool Revive();

    /* Steps of Enable: the parallel connect (0, 1 error, 2 time-out). */
    int DetermineAvailableServer();
    static int CheckConnectionStatus(Socket_Set_s* set, int count, int threshold);
    static bool CheckWritableConnections(pollfd* fds, Socket_Set_s* set, int count,
                                         int threshold);

    /* The distribution; callers hold m_Lock. */
    void ResetDistribution();
    void RecalibrateDistribution();
    /* 0 with best picked and charged, 1 when no server can take a request. */
    int GetBestServerIndex(int& best);
    /* Counts one successful request (under m_Lock). */
    void UpdatePerformanceStats(long now, long duration);
    /* A request's success, noted without m_Lock: it is counted at the next
       pick or statistics print (CountPendingSuccesses, under m_Lock). */
    void NoteSuccess(long duration);
    void CountPendingSuccesses(long now);

    int GetActiveServerCount();
    /* With a buffer, appends the statistics text at the end of the text
       already in it (at most bufferSize bytes in all, terminator included)
       and returns it; without one, traces them. */
    char* PrintStats(char* textBuffer, size_t bufferSize = kStatsTextSize);
    static constexpr size_t kStatsTextSize = 65536;
    /* The smallest maximum message size of the servers in use. */
    long GetMaxBufferSize();
    /* Every server re-resolves its address: 0, or the last server's 1. */
    int DNSFlushServerAddress();

    /* True when the host list differs from the servers (hosts compared
       ignoring case, in order). */
    bool HasHCOChanged(std::vector<Vq_AgentApi_Server_s>& servers);
    /* Replaces the server list under the write lock: hosts kept carry
       their server over unchanged, new ones are created, dropped ones
       destroyed. Always 1. */
    int UpdateCluster(std::vector<Vq_AgentApi_Server_s>& servers, const char* agentName,
                      const char* sharedSecret, long apiVersion, CVqConfigFileManager* manager,
                      bool roundRobin, long dnsLookupInterval);
    void AddServerToNewServerCollection(std::vector<CVqServerHandle*>& newServers, char* host,
                                        int port, const char* agentName,
                                        const char* sharedSecret,
                                        const CVqConfigFileManager* manager, int maxConnections,
                                        int minConnections, int connectionStep,
                                        int requestTimeout, long apiVersion, bool roundRobin,
                                        long dnsLookupInterval, int plain);
    void ResetServers(std::vector<CVqServerHandle*>& newServers);

    /* The data fields of the cluster's trace records: 41 state name, 42
       cluster id, 43 server count. */
    void SetTraceFields(VqTracing& record) const;

    std::atomic<int> m_State;
    /* Every request takes it once: on a line of its own with what the
       pick reads under it. */
    alignas(kVqCacheLine) KivLock m_Lock;
    KivRWLock* m_pRWLock;
    char* m_pLockName;
    std::vector<CVqServerHandle*> m_Servers;
    int m_FailOverPercent;
    int m_ActiveThreshold;
    int m_ClusterId;
    int m_TimeoutSum;
    std::vector<double> m_Capacity;
    std::vector<double> m_Cost;
    int m_MaxThroughput;
    int m_MinThroughput;
    int m_AvgThroughput;
    int m_Throughput;
    int m_StatsInterval;
    int m_RequestCount;
    long m_StatsStart;

private:
    /* The server count the traces show, readable outside the locks. */
    std::atomic<int> m_TraceServerCount;
    /* Successes noted since the last count, and the last one's duration. */
    alignas(kVqCacheLine) std::atomic<int> m_PendingSuccesses{0};
    std::atomic<long> m_PendingDuration{0};
    static std::atomic<int> m_GlobalId;

    void ResetThroughput();
    CVqServerHandle* NewServer(char* host, int port, const char* agentName,
                               const char* sharedSecret, const CVqConfigFileManager* manager,
                               int maxConnections, int minConnections, int connectionStep,
                               int requestTimeout, long apiVersion, bool roundRobin,
                               long dnsLookupInterval, int plain, int preConnectedSocket,
                               int& result);
    int RecoverServer(int index, int result);
};

#endif
