#ifndef VQ_SERVER_HANDLE_H
#define VQ_SERVER_HANDLE_H

#include <stddef.h>
#include <sys/select.h>

#include <atomic>
#include <deque>

#include "KivLock.h"
#include "VqCacheLine.h"
#include "VqConnection.h"
#include "VqConnectionStatus.h"
#include "VqWaitQueue.h"
#include "vq_export.h"

struct addrinfo;
typedef struct addrinfo vqaddrinfo;

class CVqConfigFileManager;
class CVqTliBuffer;

/* One policy server of a cluster: its address, the settings and slots of
   its connection pool, the shared secret each new connection is
   handshaken with, its state and its response-time statistics.

   Locking: m_Lock (recursive) guards the slots' states, the counters, the
   free-slot FIFO, the wait queue, the address list and the statistics.
   It is never held across a handshake, a request's network I/O or a wait;
   with a positive DNS interval it is held across a connect loop, so that
   a refresh cannot free the address list under it. A busy slot belongs to
   one thread, which alone touches its socket, buffer and cipher. */
class VQ_EXPORT CVqServerHandle {
public:
    enum Vq_ServerState_t { INIT = 0, INACTIVE = 1, ACTIVE = 2, DISABLED = 3, INTER = 4, FAILED = 5 };
    static const char* const m_StateToString[6];

    /* Results of the connection operations and of ProcessRequest. */
    enum {
        VQ_SERVER_OK = 0,
        VQ_SERVER_FAILURE = 1,      /* VQ_ERR_FAILURE */
        VQ_SERVER_TIMEOUT = 2,      /* VQ_ERR_TIMEOUT */
        VQ_SERVER_UNREACHABLE = 11, /* no connect, or a late reply given up */
        VQ_SERVER_NOT_RECOVERED = 13,
        VQ_SERVER_SECRET_FAILED = 15 /* secret unavailable or not stored, or handshake refused */
    };

    enum {
        kMinMaxBufferSize = 32784,
        kIdleSeconds = 31,     /* a free slot idle this long is pruned */
        kLateReplySeconds = 60 /* a timed-out slot waits this long for its reply */
    };

    /* Room for the statistics text of a server with a host name of usual
       length, the wait queue's block included; a longer one is cut. */
    static constexpr size_t kStatsTextSize = 1024;

    /* What GetPerfStats reports. */
    struct PerfStats {
        int avgResponseMilliseconds;
        int throughput;
        int maxThroughput;
        int minThroughput;
        int avgThroughput;
        long avgResponseTicks;
    };

    /* The pool's counters at one moment. */
    struct PoolCounts {
        int open;
        int free;
        int busy;
        int waiting;
    };

    CVqServerHandle();
    ~CVqServerHandle();
    CVqServerHandle(const CVqServerHandle&) = delete;
    CVqServerHandle& operator=(const CVqServerHandle&) = delete;

    /* Validates and stores the settings and allocates the slots; 0, or 1
       for invalid settings (nothing changes then). sharedSecret is the
       256-byte masked form; it is ignored when manager is given. */
    int Init(char* host, int port, const char* agentName, const char* sharedSecret,
             const CVqConfigFileManager* manager, int maxConnections, int minConnections,
             int connectionStep, int requestTimeout, long apiVersion, int plain,
             int preConnectedSocket, bool roundRobin, long dnsLookupInterval);

    /* Moves from -> to when the state is from (never out of FAILED);
       returns the state found. */
    Vq_ServerState_t StateTransition(Vq_ServerState_t from, Vq_ServerState_t to);

    int InitializeServerAddress();
    int DNSFlushServerAddress();
    /* Moves the first of two or more entries to the end. */
    static void RotateAddrInfoList(vqaddrinfo** list);

    /* Fills the 256-byte buffer with the plain secret; the caller zeroes
       it after use. */
    bool GetSharedSecret(char* secret);
    void ReadKeepAliveSettings();

    void SetNonBlockingMode(Socket_Set_s& socketEntry);
    void SetBlockingMode(Socket_Set_s& socketEntry);
    /* One server's step of the cluster's parallel connect: a started
       non-blocking connect in socketEntry, or none. */
    void CreateSocketConnection(Socket_Set_s& socketEntry, server_status_t& status,
                                unsigned& maxFd, fd_set& readSet, fd_set& writeSet);

    int CreateConnection(bool retry);
    int CreateConnections(int count, bool retry);
    int InitConnections(int count);
    int InitConnections(int count, int socket);
    int Enable();
    int DoHandShake(CVqConnection* slot);
    int RetryTimedoutConnections();
    /* Opens one new connection beside the slots still waiting for late
       replies: 0 once it completed its handshake and its size query (the
       server answers again), 13 when nothing could be opened or the query
       went unanswered, else the connection's failure. */
    int ConnectFresh();

    /* A busy slot owned by the caller, or none; error receives the result
       of a connection creation that failed. */
    CVqConnection* GetConnection(int& error, int wait, bool retry);
    void FreeConnection(CVqConnection* slot);
    void ReleaseConnection(CVqConnection* slot, bool markRetry);
    void ReleaseConnectionImpl(CVqConnection* slot, bool markRetry);
    void ReleaseAllConnections();
    void Disable();
    bool DeleteIdleConnections(bool force);

    /* Carries one request; the reply replaces it in tliBuffer. 0, 1 or 2. */
    int ProcessRequest(CVqTliBuffer& tliBuffer, CVqConnection* slot);
    /* Whether a request whose send or receive failed with error goes on
       with another connection: a pooled request (not one carried on a
       given slot) after a reset always, after another error while
       retries <= 2. */
    static bool WantsRetry(bool fromPool, int retries, int error);

    void UpdatePerformanceStats(long now, long responseTicks);
    PerfStats GetPerfStats();
    /* Writes the statistics text at textBuffer (at most capacity bytes,
       always terminated) and returns it; with no buffer, traces them. */
    char* PrintStats(char* textBuffer, size_t capacity);
    /* The same into a buffer of kStatsTextSize bytes. */
    char* PrintStats(char* textBuffer) { return PrintStats(textBuffer, kStatsTextSize); }

    Vq_ServerState_t GetState() const { return static_cast<Vq_ServerState_t>(m_State.load()); }
    const char* GetStateName() const { return m_StateToString[m_State.load()]; }
    const char* GetHost() const { return m_pHost; }
    int GetPort() const { return m_Port; }
    int GetServerId() const { return m_ServerId; }
    int GetRequestTimeout() const { return m_RequestTimeout; }
    int GetMaxConnections() const { return m_MaxConnections; }
    long GetMaxBufferSize();
    int GetOpenCount();
    PoolCounts GetPoolCounts();
    float GetSmoothing();
    int GetPreConnectedSocket();
    void SetPreConnectedSocket(int socket);
    /* The state of slot i, read under the mutex; -1 outside the pool. */
    int GetSlotState(int i);
    /* Slot i, for inspection; none outside the pool. */
    CVqConnection* GetSlot(int i) { return i >= 0 && i < m_MaxConnections ? &m_pConnections[i] : nullptr; }

private:
    int ResolveAddress(const char* routine, bool refresh);
    bool OwnsSlot(const CVqConnection* slot) const;
    /* A free slot, searched from the calling thread's own one on; unless
       anyOwner, only one no other thread took last. Under the mutex. */
    CVqConnection* FindFreeSlot(bool anyOwner);
    /* Makes a free slot the calling thread's busy one. */
    void TakeSlot(CVqConnection* slot);
    /* Notes the slot as the calling thread's own. */
    void RememberSlot(CVqConnection* slot);
    bool ConnectSlot(CVqConnection* slot, bool retry, bool& socketFailed);
    /* The same as the public forms; answered (optional) tells whether the
       size query on the new connection got its reply. */
    int CreateConnection(bool retry, bool* answered);
    int DoHandShake(CVqConnection* slot, bool* answered);
    void EnableKeepAlive(int socket, const char* routine, const char* failureFormat);
    CVqConnection* OpenClosedSlot(bool retry, int socket);
    void RecordSizeQueryReply(CVqTliBuffer& packet);
    int SendAndReceive(CVqTliBuffer& tliBuffer, CVqConnection*& slot, bool fromPool,
                       int& retries, bool& retry, int& wait);
    static void EmptySlotBuffer(CVqConnection* slot);
    void ResetStatistics();

    /* Read by every pick of the cluster without this server's mutex, so
       kept off the line the mutex and the pool counters write per request. */
    alignas(kVqCacheLine) std::atomic<int> m_State;
    alignas(kVqCacheLine) KivLock m_Lock;
    char* m_pHost;
    int m_Port;
    bool m_bAddressResolved;
    vqaddrinfo* m_pAddrInfo;
    unsigned char m_SharedSecret[256];
    CVqConfigFileManager* m_pHostFileManager;
    char m_AgentName[256];
    int m_MaxConnections;
    int m_MinConnections;
    int m_ConnectionStep;
    int m_RequestTimeout;
    long m_ApiVersion;
    int m_bPlain;
    long m_MaxBufferSize;
    CVqConnection* m_pConnections;
    std::deque<CVqConnection*> m_ConnQueue;
    int m_OpenCount;
    int m_FreeCount;
    int m_BusyCount;
    CVqWaitQueue m_WaitQueue;
    int m_ServerId;
    int m_PreConnectedSocket;
    bool m_bRoundRobin;
    long m_DnsLookupInterval;
    long m_AvgResponseTicks;
    float m_Smoothing;
    int m_MaxThroughput;
    int m_MinThroughput;
    int m_AvgThroughput;
    int m_Throughput;
    int m_StatsInterval;
    int m_RequestCount;
    long m_StatsStart;
    int m_KeepAlive;
    /* Set by Disable until the server leaves DISABLED: a request in flight
       gives up instead of reconnecting, queueing or sending again. */
    std::atomic<bool> m_bClosing;

    friend class CVqServerTrace;
};

#endif
