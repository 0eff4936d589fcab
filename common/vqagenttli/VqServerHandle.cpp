/*
 * Builds, configures and tears down a server object, and holds its state, its secret and the
 * locked reads of the pool's numbers. The slots exist only after Init() has succeeded, which it
 * does once per object; until then the array is null and the maximum is 0. StateTransition() moves
 * the state by compare-and-set instead of under m_Lock, which guards the pool counts and
 * statistics.
 */
#include "VqServerHandle.h"

#include <stdlib.h>
#include <string.h>

#include "VqConfigFileManager.h"
#include "VqPortable.h"
#include "VqSecretMask.h"
#include "VqSecureZero.h"
#include "VqServerTrace.h"

// StateTransition() indexes this with the state value, so the names have to stand in the order of
// the enum.
const char* const CVqServerHandle::m_StateToString[6] = {"INIT",     "INACTIVE", "ACTIVE",
                                                         "DISABLED", "INTER",    "FAILED"};

namespace {

// Counts up across all servers of the process, which lets the pool's per-thread slot hints tell
// one server from another.
int NextServerId()
{
    static std::atomic<int> m_GlobalId{0};
    return m_GlobalId++;
}

} // namespace

CVqServerHandle::CVqServerHandle()
    : m_State(INIT), m_pHost(nullptr), m_Port(0), m_bAddressResolved(false), m_pAddrInfo(nullptr),
      m_pHostFileManager(nullptr), m_MaxConnections(0), m_MinConnections(0), m_ConnectionStep(0),
      m_RequestTimeout(0), m_ApiVersion(0), m_bPlain(0), m_MaxBufferSize(kMinMaxBufferSize),
      m_pConnections(nullptr), m_OpenCount(0), m_FreeCount(0), m_BusyCount(0),
      m_ServerId(NextServerId()), m_PreConnectedSocket(-1), m_bRoundRobin(false),
      m_DnsLookupInterval(0), m_AvgResponseTicks(0), m_Smoothing(0.99f), m_MaxThroughput(0),
      m_MinThroughput(0), m_AvgThroughput(0), m_Throughput(0), m_StatsInterval(20),
      m_RequestCount(0), m_StatsStart(0), m_KeepAlive(0), m_bClosing(false)
{
    memset(m_SharedSecret, 0, sizeof m_SharedSecret);
    memset(m_AgentName, 0, sizeof m_AgentName);
}

CVqServerHandle::~CVqServerHandle()
{
    // The queue holds plain pointers into the slot array, so it is emptied before the slots go.
    m_ConnQueue.clear();
    ReleaseAllConnections();
    /* No request uses the server any more: slots left aborting by the
       release above are closed here. */
    if (m_pConnections) {
        for (int i = 0; i < m_MaxConnections; ++i)
            m_pConnections[i].Release();
    }
    delete[] m_pConnections;
    free(m_pHost);
    VqSecureZero(m_SharedSecret, sizeof m_SharedSecret);
    if (m_pAddrInfo)
        VqFreeAddrInfo(m_pAddrInfo);
    if (m_PreConnectedSocket >= 0)
        CVqConnection::CloseConnection(m_PreConnectedSocket);
}

// Nothing is stored until the arguments have passed, so after a failure the caller still owns
// preConnectedSocket; on success it belongs to this object. A manager wins over sharedSecret, is
// kept by pointer and not deleted by the destructor, and has to outlive its use here. Without one,
// sharedSecret must have the full size of m_SharedSecret, as that many bytes are copied.
int CVqServerHandle::Init(char* host, int port, const char* agentName, const char* sharedSecret,
                          const CVqConfigFileManager* manager, int maxConnections,
                          int minConnections, int connectionStep, int requestTimeout,
                          long apiVersion, int plain, int preConnectedSocket, bool roundRobin,
                          long dnsLookupInterval)
{
    KivAutoLock hold(m_Lock);
    const bool valid = host && *host && port >= 1 && port <= 65535 && agentName && *agentName &&
                       (sharedSecret || manager) && maxConnections > 0 && minConnections > 0 &&
                       connectionStep > 0 && requestTimeout >= 0;
    /* A second Init would orphan the slots of the first. */
    if (!valid || m_pConnections)
        return VQ_SERVER_FAILURE;

    m_Port = port;
    m_ApiVersion = apiVersion;
    m_bRoundRobin = roundRobin;
    m_bPlain = plain;
    m_PreConnectedSocket = preConnectedSocket;
    m_MaxConnections = maxConnections;
    m_MinConnections = minConnections;
    m_ConnectionStep = connectionStep;
    m_RequestTimeout = requestTimeout;
    m_DnsLookupInterval = dnsLookupInterval;
    m_pHost = strdup(host);
    const size_t nameLength = strnlen(agentName, sizeof m_AgentName - 1);
    memcpy(m_AgentName, agentName, nameLength);
    m_AgentName[nameLength] = '\0';
    VqSecureZero(m_SharedSecret, sizeof m_SharedSecret);
    if (manager)
        m_pHostFileManager = const_cast<CVqConfigFileManager*>(manager);
    else
        memcpy(m_SharedSecret, sharedSecret, sizeof m_SharedSecret);
    m_pConnections = new CVqConnection[m_MaxConnections];
    ReadKeepAliveSettings();
    return VQ_SERVER_OK;
}

void CVqServerHandle::ReadKeepAliveSettings()
{
    // An unset variable leaves m_KeepAlive as it is. The text is read as a number, so "1" turns
    // keep-alive on while "yes" gives 0.
    CVqGetEnv value("VQ_ENABLE_TCP_KEEPALIVE");
    if (value.c_str())
        m_KeepAlive = static_cast<int>(strtol(value.c_str(), nullptr, 10));
}

// Returns from when this call made the move, else the state it found: asked to go from INACTIVE to
// ACTIVE while the server is DISABLED, it returns DISABLED and changes nothing. No move leads out
// of FAILED. With from equal to to, it just returns the current state.
CVqServerHandle::Vq_ServerState_t CVqServerHandle::StateTransition(Vq_ServerState_t from,
                                                                   Vq_ServerState_t to)
{
    if (from == FAILED || from == to)
        return GetState();
    /* One compare-and-set: of two threads moving the server out of the
       same state only one succeeds, and that one alone recovers it. */
    int found = from;
    if (!m_State.compare_exchange_strong(found, to))
        return static_cast<Vq_ServerState_t>(found);
    VQ_SERVER_TRACE("StateTransition", "Server State transition from %s to %s",
                    m_StateToString[from], m_StateToString[to]);
    // Takes back the flag that Disable() set.
    if (from == DISABLED)
        m_bClosing = false;
    if (to != ACTIVE)
        ResetStatistics();
    return from;
}

void CVqServerHandle::ResetStatistics()
{
    KivAutoLock hold(m_Lock);
    m_AvgResponseTicks = 0;
    m_Smoothing = 0.99f;
    m_Throughput = 0;
    m_RequestCount = 0;
    m_StatsStart = 0;
}

bool CVqServerHandle::GetSharedSecret(char* secret)
{
    memset(secret, 0, sizeof m_SharedSecret);
    if (m_pHostFileManager) {
        long time = 0;
        const bool ok = m_pHostFileManager->GetSharedSecretFromMemory(secret, time);
        if (!ok)
            VQ_SERVER_TRACE("GetSharedSecret",
                            "Unable to get shared secret from memory using m_pHostFileManager.");
        return ok;
    }
    VQ_SERVER_TRACE("GetSharedSecret", "No host file; Use secret in m_SharedSecret");
    memcpy(secret, m_SharedSecret, sizeof m_SharedSecret);
    // Works on the caller's copy, so m_SharedSecret keeps its form for the next call. If it fails,
    // the copy is wiped.
    if (!VqMaskSharedSecret(reinterpret_cast<unsigned char*>(secret), sizeof m_SharedSecret,
                            m_AgentName)) {
        VqSecureZero(secret, sizeof m_SharedSecret);
        return false;
    }
    return true;
}

long CVqServerHandle::GetMaxBufferSize()
{
    KivAutoLock hold(m_Lock);
    return m_MaxBufferSize;
}

int CVqServerHandle::GetOpenCount()
{
    KivAutoLock hold(m_Lock);
    return m_OpenCount;
}

// One lock for all four numbers, so that they belong to the same moment.
CVqServerHandle::PoolCounts CVqServerHandle::GetPoolCounts()
{
    KivAutoLock hold(m_Lock);
    return PoolCounts{m_OpenCount, m_FreeCount, m_BusyCount, m_WaitQueue.m_QueuedCount};
}

float CVqServerHandle::GetSmoothing()
{
    KivAutoLock hold(m_Lock);
    return m_Smoothing;
}

// Before Init() the maximum is 0, so every index gives -1 and the null array is not touched.
int CVqServerHandle::GetSlotState(int i)
{
    KivAutoLock hold(m_Lock);
    return i >= 0 && i < m_MaxConnections ? m_pConnections[i].m_State : -1;
}

int CVqServerHandle::GetPreConnectedSocket()
{
    KivAutoLock hold(m_Lock);
    return m_PreConnectedSocket;
}

void CVqServerHandle::SetPreConnectedSocket(int socket)
{
    KivAutoLock hold(m_Lock);
    m_PreConnectedSocket = socket;
}
