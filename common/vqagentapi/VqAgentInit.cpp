/*
 * Builds an agent API handle from the caller's init record. The handle is allocated with its
 * manager and key store, the agent name and shared secret are settled, and then a builder copies
 * the servers, sets up the clusters, enables one and starts the threads. Each step reads what the
 * earlier ones left in the manager's config or cluster array, so their order is fixed. A failure
 * up to the secret frees the few parts directly; a later one goes through the public tear-down,
 * which therefore has to cope with a half-built handle.
 */
#include <pthread.h>
#include <signal.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VqAgentAPI.h"
#include "VqAgentKey.h"
#include "VqAgentMessages.h"
#include "VqAgentSecret.h"
#include "VqCEdge.h"
#include "VqCluster.h"
#include "VqConApi.h"
#include "VqDecimalText.h"
#include "VqFips140Mode.h"
#include "VqHandleRegistry.h"
#include "VqHeartbeat.h"
#include "VqLogMessage.h"
#include "VqOperationFrame.h"
#include "VqThread.h"
#include "VqTliLog.h"

bool g_bHeartBeatRunning = false;

namespace {

const char kInitName[] = "Vq_AgentApi_Init";

void traceInit(const char* text)
{
    VQ_TRACE_MSG(VQ_TC_INIT, kInitName, text);
}

/* Record numbers are 64-bit; the cluster and server layers take int. Out of
   range values saturate, so they are refused there rather than wrapped
   into something valid. */
int toInt(int64_t value)
{
    // A plain cast could turn 4294967301 into 5, a value that looks valid; here it becomes
    // INT_MAX.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

/* Initialisation of one handle, step by step; the messages of set-up
   failures are collected and logged together. */
class HandleBuilder {
public:
    HandleBuilder(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Init_s& init)
        : m_handle(handle), m_manager(*handle->manager), m_init(init)
    {
    }

    bool CopyServers();
    bool BuildClusters();
    bool AddServers();
    bool EnableFirstCluster();
    bool StartThreads();
    void StartConnectionApi();

    // The caller passes its own line number, so that each message points to the step that failed
    // and not to this helper.
    void Collect(int line, unsigned code, unsigned id, std::initializer_list<const char*> args = {})
    {
        VqCollectMessage(m_errors, __FILE__, line, code, id, args);
    }
    void LogCollected() { VqLogCollected(m_errors, __FILE__, __LINE__); }

private:
    bool numberedForm() const { return m_manager.config.version >= VQ_AGENTAPI_VERSION_CLUSTERS; }
    /* The cluster index of server i; -1 when none. */
    int clusterOf(int64_t i) const;
    int portOf(const Vq_AgentApi_Server_s& server) const;
    bool startThread(unsigned long* id, void* (*entry)(void*));

    Vq_AgentApi_Handle_s* m_handle;
    ConnectionMgr& m_manager;
    // The caller's record, held by reference and read only for its server list; everything else
    // comes from the copy in the manager. The builder must not outlive the init call.
    const Vq_AgentApi_Init_s& m_init;
    CVqError m_errors;
};

// Gives the manager its own copy of the server list, with host names tidied, so that the caller
// may free or change its array after the call. A null list is accepted only when the count is not
// positive.
bool HandleBuilder::CopyServers()
{
    Vq_AgentApi_Init_s& config = m_manager.config;
    config.servers = nullptr;
    if (config.serverCount > VQ_AGENTAPI_MAX_SERVERS ||
        (config.serverCount > 0 && !m_init.servers)) {
        traceInit("Bad server list specified");
        return false;
    }
    // An empty list passes here and is refused later by AddServers, which fails when it has added
    // nothing.
    if (config.serverCount <= 0)
        return true;
    Vq_AgentApi_Server_s* copy = new Vq_AgentApi_Server_s[config.serverCount];
    for (int64_t i = 0; i < config.serverCount; ++i) {
        Vq_AgentApi_Server_s& server = copy[i];
        server = m_init.servers[i];
        // The caller's array may be filled to its last byte; without this the strlen below could
        // run past it.
        server.host[sizeof server.host - 1] = '\0';
        const size_t n = strlen(server.host);
        // Takes the brackets off an IPv6 literal: for "[::1]" n is 5, three characters move to the
        // front and the terminator goes to index 3, which leaves "::1". The length check keeps a
        // lone bracket from counting as both ends.
        if (n >= 2 && server.host[0] == '[' && server.host[n - 1] == ']') {
            memmove(server.host, server.host + 1, n - 2);
            server.host[n - 2] = '\0';
        }
        server.reserved1 = server.reserved2 = server.reserved3 = 0;
    }
    // Stored only when each entry has been filled in, so the config never points to a partly
    // copied list.
    config.servers = copy;
    return true;
}

// In the numbered form a server names its cluster counting from 1, so number 3 is index 2. In the
// older form a non-zero threshold gives each server a cluster of its own, and zero puts them all
// into cluster 0.
int HandleBuilder::clusterOf(int64_t i) const
{
    const Vq_AgentApi_Init_s& config = m_manager.config;
    if (numberedForm())
        return static_cast<int32_t>(config.servers[i].clusterNumber) - 1;
    return config.failOverThreshold != 0 ? static_cast<int>(i) : 0;
}

// The numbered form has one port per server. The older form has three and uses the first that is
// not zero, so 0, 44442, 44443 gives 44442; 0 comes back when none is set.
int HandleBuilder::portOf(const Vq_AgentApi_Server_s& server) const
{
    if (numberedForm())
        return toInt(server.port);
    for (int64_t port : {server.port, server.port2, server.port3}) {
        if (port != 0)
            return toInt(port);
    }
    return 0;
}

// Works out how many clusters there are, creates them and moves each one out of INIT. A cluster
// that fails to initialise does not fail the step: it is marked FAILED and the later steps pass
// over it.
bool HandleBuilder::BuildClusters()
{
    const Vq_AgentApi_Init_s& config = m_manager.config;
    const int serverCount = toInt(config.serverCount);
    int count;
    int initServers;
    int percent = 0;
    if (!numberedForm()) {
        traceInit("Converting to v6 configuration");
        // In the older form the threshold is only a switch. Three servers make three clusters of
        // one server each when it is set, and one cluster of three when it is zero.
        count = config.failOverThreshold != 0 ? (serverCount > 0 ? serverCount : 0) : 1;
        initServers = config.failOverThreshold != 0 ? 1 : serverCount;
    } else {
        // The highest number used decides the count. Servers numbered 1 and 3 make three clusters,
        // and the second one simply gets no server.
        count = 0;
        for (int64_t i = 0; i < config.serverCount; ++i) {
            /* Only the low 32 bits count, and they index the cluster array. */
            const int32_t number = static_cast<int32_t>(config.servers[i].clusterNumber);
            if (number < 1 || number > VQ_AGENTAPI_MAX_CLUSTERS) {
                traceInit("Bad cluster sequence number specified");
                Collect(__LINE__, VQ_PROLOG_NO_CLUSTER, VQ_MSG_NO_CLUSTER);
                return false;
            }
            if (number > count)
                count = number;
        }
        // Each cluster is initialised for the full server count, the most it could receive, as the
        // servers have not been handed out yet.
        initServers = serverCount;
        // Here the threshold is a number passed on to each cluster, no longer a switch.
        percent = toInt(config.failOverThreshold);
    }
    // Only the older form can get here with too many, through its one cluster per server; the
    // numbers of the other form were checked one by one above.
    if (count > VQ_AGENTAPI_MAX_CLUSTERS) {
        traceInit("Bad cluster sequence number specified");
        Collect(__LINE__, VQ_PROLOG_NO_CLUSTER, VQ_MSG_NO_CLUSTER);
        return false;
    }
    /* The count only once the array exists: tear-down walks it. */
    m_manager.clusters = count > 0 ? new CVqCluster[count] : nullptr;
    m_manager.clusterCount = count;
    for (int i = 0; i < count; ++i) {
        CVqCluster& cluster = m_manager.clusters[i];
        if (cluster.Init(initServers, percent) != 0) {
            cluster.StateTransition(CVqCluster::INIT, CVqCluster::FAILED);
            VqDecimalText index(i);
            Collect(__LINE__, VQ_PROLOG_CLUSTER_INIT_FAILED, VQ_MSG_CLUSTER_INIT_FAILED,
                    {index.c_str()});
        } else {
            cluster.StateTransition(CVqCluster::INIT, CVqCluster::DISABLED);
        }
    }
    return true;
}

// Hands each server to its cluster. A server that is refused is only noted for the log, and the
// step succeeds as soon as one server was taken.
bool HandleBuilder::AddServers()
{
    Vq_AgentApi_Init_s& config = m_manager.config;
    int added = 0;
    for (int64_t i = 0; i < config.serverCount; ++i) {
        Vq_AgentApi_Server_s& server = config.servers[i];
        const int index = clusterOf(i);
        // Keeps the index inside the cluster array, whatever number the entry carries.
        if (index < 0 || index >= m_manager.clusterCount)
            continue;
        CVqCluster& cluster = m_manager.clusters[index];
        if (cluster.GetState() == CVqCluster::FAILED)
            continue;
        const int result = cluster.AddServer(
            server.host, portOf(server), config.agentName, config.sharedSecret,
            m_manager.configFile, toInt(server.maxConnections), toInt(server.minConnections),
            toInt(server.newConnectionStep), toInt(server.requestTimeout),
            static_cast<long>(config.version), config.roundRobin,
            static_cast<long>(config.dnsLookupInterval), 0, -1);
        if (result == 0) {
            ++added;
        } else {
            VqDecimalText port(static_cast<long>(server.port));
            Collect(__LINE__, VQ_PROLOG_ADD_SERVER_FAILED, VQ_MSG_ADD_SERVER_FAILED,
                    {server.host, port.c_str()});
        }
    }
    if (added == 0) {
        Collect(__LINE__, VQ_PROLOG_NO_CLUSTER, VQ_MSG_NO_CLUSTER);
        return false;
    }
    return true;
}

// Tries the clusters in index order and stops at the first that can be enabled, which becomes the
// current one; those after it stay DISABLED. A cluster below its threshold becomes INACTIVE
// without a message, while other failures mark it FAILED and are collected. When none can be
// enabled the whole initialisation fails.
bool HandleBuilder::EnableFirstCluster()
{
    for (int i = 0; i < m_manager.clusterCount; ++i) {
        CVqCluster& cluster = m_manager.clusters[i];
        if (cluster.GetState() != CVqCluster::DISABLED)
            continue;
        const int result = cluster.Enable();
        if (result == CVqCluster::ENABLE_OK) {
            cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::ACTIVE);
            m_manager.SetCurrentClusterIndex(i);
            return true;
        }
        if (result == CVqCluster::ENABLE_BELOW_THRESHOLD) {
            cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::INACTIVE);
        } else {
            cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::FAILED);
            VqDecimalText index(i);
            Collect(__LINE__, VQ_PROLOG_CLUSTER_ENABLE_FAILED, VQ_MSG_CLUSTER_ENABLE_FAILED,
                    {index.c_str()});
        }
    }
    Collect(__LINE__, VQ_PROLOG_NO_CLUSTER, VQ_MSG_NO_CLUSTER);
    return false;
}

// Gives the service loop the signature that thread creation expects. The manager is passed as a
// bare pointer, so it has to outlive the thread.
void* serviceEntry(void* manager)
{
    ConnectionService(static_cast<ConnectionMgr*>(manager));
    return nullptr;
}

void* dnsEntry(void* manager)
{
    DNSFlushThread(static_cast<ConnectionMgr*>(manager));
    return nullptr;
}

// Writing to a connection that the peer has closed raises SIGPIPE, which by default ends the
// process. Ignored, it shows up as a failed write with EPIPE. The setting holds for the whole
// process, including the host program's own code.
void ignoreSigpipe()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool HandleBuilder::startThread(unsigned long* id, void* (*entry)(void*))
{
    pthread_attr_t attributes;
    bool ok = thread_attr_init(&attributes) == 0;
    if (ok) {
        unsigned long thread = 0;
        ok = thread_create(&thread, &attributes, entry, &m_manager) == 0;
        // Stored before the attributes are destroyed, so a thread that did start stays known even
        // if the destroy fails and the step is reported as failed.
        if (ok)
            *id = thread;
        ok = pthread_attr_destroy(&attributes) == 0 && ok;
    }
    if (!ok)
        Collect(__LINE__, VQ_PROLOG_THREAD_START_FAILED, VQ_MSG_THREAD_START_FAILED);
    return ok;
}

// Starts the service thread, and the DNS thread only when a positive look-up interval is
// configured. If the second start fails, the first thread is already running and is left to the
// tear-down.
bool HandleBuilder::StartThreads()
{
    /* Set first, so a thread never finds it clear before tear-down. */
    m_manager.running = true;
    ignoreSigpipe();
    if (!startThread(&m_manager.serviceThread, serviceEntry))
        return false;
    if (m_manager.config.dnsLookupInterval > 0) {
        // Set before the thread is created, so the new thread cannot see an older interval.
        m_manager.dnsInterval = m_manager.config.dnsLookupInterval;
        ignoreSigpipe();
        if (!startThread(&m_manager.dnsThread, dnsEntry))
            return false;
    }
    return true;
}

// An optional step: a failure is traced but does not fail the initialisation. The flag in the
// handle records whether the start succeeded.
void HandleBuilder::StartConnectionApi()
{
    Vq_ConApi_Init_s record;
    memset(&record, 0, sizeof record);
    record.version = 0x100;
    Vq_ConApi_Info_s info;
    int error = 0;
    if (Vq_ConApi_Init(&record, &info, &error)) {
        m_handle->connectionApiStarted = true;
        traceInit("Con Api initialized");
    } else {
        traceInit("Could not initialize Con Api");
    }
}

void initMutex(pthread_mutex_t* mutex, int type)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, type);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

/* A handle whose secret could not be resolved: nothing else exists yet. */
void releaseEarly(Vq_AgentApi_Handle_s* handle)
{
    // Deleting a null pointer does nothing, so this also serves when only one of the two
    // allocations worked. The handle itself came from calloc and therefore goes back through free.
    delete handle->keys;
    delete handle->manager;
    pthread_mutex_destroy(&handle->keyUpdate);
    pthread_mutex_destroy(&handle->heartbeat);
    free(handle);
}

/* The steps after the secret: a failure, or an exception on the way, is
   cleaned up by the tear-down of the half-built handle. */
bool buildHandle(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Init_s& init)
{
    return VqAtCEdge(false, [&] {
        HandleBuilder builder(handle, init);
        bool ok = builder.CopyServers();
        if (ok) {
            traceInit("Initializing clusters");
            // The first step that fails skips the rest, so no thread starts unless a cluster has
            // been enabled.
            ok = builder.BuildClusters() && builder.AddServers() &&
                 builder.EnableFirstCluster() && builder.StartThreads();
        }
        if (!ok) {
            builder.Collect(__LINE__, VQ_PROLOG_INIT_FAILED, VQ_MSG_INIT_FAILED);
            builder.LogCollected();
            return false;
        }
        // The messages are logged on success too, since single clusters or servers may have failed
        // on the way.
        builder.StartConnectionApi();
        builder.LogCollected();
        // Comes last, so a handle that failed one of the steps is never entered in the registry.
        VqHandleRegistry::Add(handle);
        return true;
    });
}

// Returns 0 with the new handle in the out pointer, or -1. The pointer is cleared before the init
// record is checked, so a missing record leaves null there and not an old value.
int initHandle(Vq_AgentApi_Init_s* init, Vq_AgentApi_Handle_s** handleOut)
{
    VQ_TLI_LOG("Starting initialization");
    VQ_OPERATION_FRAME(frame, VQ_TC_INIT, kInitName);
    if (!handleOut)
        return frame.Leave(-1, __LINE__);
    *handleOut = nullptr;
    if (!init)
        return frame.Leave(-1, __LINE__);

    // The zeroed memory matters later: the GUID and the agent-ID file path start as empty texts,
    // which the instance report reads as not set.
    Vq_AgentApi_Handle_s* handle =
        static_cast<Vq_AgentApi_Handle_s*>(calloc(1, sizeof(Vq_AgentApi_Handle_s)));
    if (!handle)
        return frame.Leave(-1, __LINE__);
    handle->failOverThreshold = init->failOverThreshold;
    handle->headerVersion = init->version;
    initMutex(&handle->keyUpdate, PTHREAD_MUTEX_NORMAL);
    // Recursive, so a thread that already holds it may lock it again. On the key-update mutex,
    // which is of the normal type, a second lock by the same thread would deadlock.
    initMutex(&handle->heartbeat, PTHREAD_MUTEX_RECURSIVE);
    ConnectionMgr* manager = new (std::nothrow) ConnectionMgr;
    handle->manager = manager;
    handle->keys = new (std::nothrow) CVqAgentKey;
    if (!manager || !handle->keys) {
        releaseEarly(handle);
        return frame.Leave(-1, __LINE__);
    }
    manager->config = *init;
    // The record copy above also brought the caller's array pointer. It is cleared so that the
    // handle never refers to memory it does not own.
    manager->config.servers = nullptr;
    handle->profiling = false;
    VqSetHeartbeatRunning(true);

    // Must come before the secret is resolved, because that step is given the name this call
    // leaves in the config.
    VqTrimAgentName(init->agentName, manager->config.agentName);
    const bool resolved = VqAtCEdge(false, [&] {
        return VqResolveSharedSecret(init->sharedSecret, init->version, manager->config.agentName,
                                     manager->config.sharedSecret, &manager->configFile);
    });
    // An exception during the look-up also ends up here as false. No cluster or thread exists yet,
    // so the short release is enough.
    if (!resolved) {
        releaseEarly(handle);
        return -1;
    }
    // Settled and published before the first cluster or thread of this handle is created.
    CVqFips140Mode::resolveSetting();
    CVqFips140Mode::PublishToSharedLib();

    if (!buildHandle(handle, *init)) {
        *handleOut = handle;
        // The tear-down takes the handle through the out pointer, so it is lent for this one call
        // and cleared again before the failure is returned.
        Vq_AgentApi_UnInit(handleOut);
        *handleOut = nullptr;
        return frame.Leave(-1, __LINE__);
    }
    *handleOut = handle;
    // The handle is the caller's now: nothing after this may fail the call.
    VqAtCEdge([&] {
        VqLogMessage(__FILE__, __LINE__, 0, VQ_MSG_INIT_FINISHED);
        frame.Leave(0, __LINE__);
    });
    return 0;
}

} // namespace

int Vq_AgentApi_Init(Vq_AgentApi_Init_s* init, Vq_AgentApi_Handle_s** handleOut)
{
    return VqAtCEdge(-1, [&] { return initHandle(init, handleOut); });
}
