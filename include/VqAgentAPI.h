#ifndef VQ_AGENT_API_H
#define VQ_AGENT_API_H

/* The exported agent API: the records shared by the whole library, the
   set-up and tear-down of an agent handle, and request dispatch. */

#include <stdbool.h>
#include <pthread.h>
#include <stdint.h>

#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One policy server of the initialisation record. The layout is part of the
   binary interface: every field but the host is a signed 64-bit value. */
typedef struct Vq_AgentApi_Server_s {
    char host[256];            /* host name or address; "[addr]" is accepted */
    int64_t minConnections;
    int64_t maxConnections;
    int64_t newConnectionStep; /* connections added at a time */
    int64_t requestTimeout;    /* seconds */
    int64_t port;
    int64_t port2;
    int64_t port3;
    int64_t reserved1;         /* the library's copy sets the reserved fields to 0 */
    int64_t reserved2;
    int64_t reserved3;
    int64_t clusterNumber;     /* 1-based; only its low 32 bits are used */
} Vq_AgentApi_Server_s;

/* Configuration forms of the initialisation record. Below 0x600 the older
   form (one cluster, or one per server); 0x600 and above numbered
   clusters. */
#define VQ_AGENTAPI_VERSION_TEXT_FILE 0x400
#define VQ_AGENTAPI_VERSION_BOOTSTRAP 0x500
#define VQ_AGENTAPI_VERSION_CLUSTERS 0x600
#define VQ_AGENTAPI_VERSION_CLUSTERS_FIPS 0x606

/* Limits of the initialisation record the library accepts: cluster numbers
   run from 1 to VQ_AGENTAPI_MAX_CLUSTERS, and at most
   VQ_AGENTAPI_MAX_SERVERS servers are given. */
#define VQ_AGENTAPI_MAX_CLUSTERS 64
#define VQ_AGENTAPI_MAX_SERVERS 1024

/* The initialisation record; Vq_AgentApi_Init copies it. */
typedef struct Vq_AgentApi_Init_s {
    int64_t version;
    char agentName[256];
    char sharedSecret[256];    /* plain, "{RC2}", "{AES}", "{DES3}" or "{HF}path" */
    int64_t failOverThreshold; /* older form: non-zero means a cluster per server */
    int64_t serverCount;
    bool roundRobin;
    int64_t dnsLookupInterval; /* seconds; 0 or less: no DNS refresh */
    Vq_AgentApi_Server_s* servers;
} Vq_AgentApi_Init_s;

#ifdef __cplusplus
class ConnectionMgr;
class CVqAgentKey;
#else
typedef struct ConnectionMgr ConnectionMgr;
typedef struct CVqAgentKey CVqAgentKey;
#endif

/* The agent handle made by Vq_AgentApi_Init. Callers treat it as opaque;
   its layout is shared by the library's request operations. */
typedef struct Vq_AgentApi_Handle_s {
    int64_t managementValue;
    int64_t failOverThreshold;
    int64_t headerVersion;
    bool connectionApiStarted;
    char defaultAgentName[256];
    ConnectionMgr* manager;
    CVqAgentKey* keys;
    bool profiling;
    pthread_mutex_t keyUpdate; /* plain: held across an agent-key refresh */
    char guid[129];
    char productType[129];
    char productVersion[129];
    char productSubtype[129];
    char agentIdFile[2049];
    char acoName[257];
    char hcoName[257];
    char nodeName[257];
    char osText[129];
    char fipsMode[129];
    char addressList[129];
    int64_t heartbeatHours;
    pthread_mutex_t heartbeat; /* recursive: the heartbeat flag and reports */
} Vq_AgentApi_Handle_s;

/* Seconds between two fail-over passes of the connection-service thread
   (values below 1 count as 1). */
VQ_EXPORT extern int CMSLEEP;
/* Set by every Vq_AgentApi_Init, cleared by every Vq_AgentApi_UnInit. */
VQ_EXPORT extern bool g_bHeartBeatRunning;

/* 0 with *handleOut the new handle; -1 with *handleOut null. */
VQ_EXPORT int Vq_AgentApi_Init(Vq_AgentApi_Init_s* init, Vq_AgentApi_Handle_s** handleOut);
/* 0 with *handle null; -3 when handle or *handle is null. */
VQ_EXPORT int Vq_AgentApi_UnInit(Vq_AgentApi_Handle_s** handle);
/* 1 when the handle has, or can get, a current cluster; else 0. */
VQ_EXPORT int Vq_AgentApi_GetAgentPSConnectionStatus(Vq_AgentApi_Handle_s* handle);

/* Waits with select on no descriptors; select's result. */
VQ_EXPORT int cm_sleep(unsigned long seconds, long microseconds);
/* The handle's background threads; started by Vq_AgentApi_Init. */
VQ_EXPORT void ConnectionService(ConnectionMgr* manager);
VQ_EXPORT void DNSFlushThread(ConnectionMgr* manager);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "KivLock.h"

class CVqCluster;
class CVqConfigFileManager;
class CVqTliBuffer;

/* The connection manager of one handle: its copy of the initialisation
   record (agent name trimmed, secret masked or, when a host configuration
   file keeps it, all zero; servers copied), the clusters and the state of
   fail-over. The fields up to previousCluster are the shared layout; the
   stop signal after them wakes the background threads at tear-down. */
class VQ_EXPORT ConnectionMgr {
public:
    ConnectionMgr();
    ~ConnectionMgr();
    ConnectionMgr(const ConnectionMgr&) = delete;
    ConnectionMgr& operator=(const ConnectionMgr&) = delete;

    /* The one place that makes a cluster current; logs a fail-over to a
       less preferred or a fail-back to a more preferred cluster. */
    void SetCurrentClusterIndex(int index);

    /* The current cluster, choosing one when none is: the first ACTIVE,
       else the first DISABLED that enables. -1 when none is available or
       the manager no longer runs. */
    int ChooseCluster();

    /* Waits seconds or until Stop; false once stopped. */
    bool SleepUnlessStopped(long seconds);
    /* Clears running and wakes the background threads. */
    void Stop();

    Vq_AgentApi_Init_s config;
    CVqConfigFileManager* configFile; /* not owned */
    CVqCluster* clusters;             /* owned, array new */
    int32_t clusterCount;
    std::atomic<bool> running;
    int32_t tick;
    KivLock mutex; /* recursive: cluster choice and every cluster state change */
    unsigned long serviceThread; /* 0: not started */
    unsigned long dnsThread;
    std::atomic<int32_t> currentCluster;  /* -1: none */
    std::atomic<int32_t> previousCluster; /* -1: none */
    std::mutex hcoUpdate; /* one host configuration update at a time */
    /* The DNS-refresh thread's interval, fixed before it starts: a host
       configuration update rewrites the record's (to 0 unless the object
       sets one), which must not turn the thread into a loop without a
       sleep. */
    int64_t dnsInterval;

private:
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stopped;
};

/* Sends the request in buffer and leaves the reply there: 0; 1 failure
   (also when the manager no longer runs or no cluster is available); 2
   time-out. */
VQ_EXPORT int ProcessRequest(Vq_AgentApi_Handle_s* handle, CVqTliBuffer& buffer);
#endif

/* The attribute record and the small helpers of the agent API. */
#include "VqAgentApiHelpers.h"
/* The request records and the access-control requests. */
#include "VqAgentApiRecords.h"
#include "VqAgentApiAccess.h"
/* Session, authorization and credential requests. */
#include "VqAgentApiSession.h"
#include "VqAgentApiAuthorize.h"
/* Session variables, single-use cookies and token stores. */
#include "VqAgentApiStore.h"
#include "VqAgentApiServices.h"

#endif
