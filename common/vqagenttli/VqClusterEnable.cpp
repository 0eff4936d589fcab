/*
 * Brings a cluster's servers into service in two passes. DetermineAvailableServer starts
 * connections to all candidates together and leaves each connected socket with its server as the
 * pre-connected one; Enable then lets each server take over its socket and sets the server's state
 * by the outcome. The number -1 as pre-connected socket is the signal between the passes that a
 * server could not be reached. Enable holds the cluster's locks across both.
 */
#include <sys/select.h>

#include <cmath>
#include <vector>

#include "KivRWLock.h"
#include "VqClusterInternal.h"
#include "VqClusterLocks.h"
#include "VqConnection.h"

// Needs the locks that Enable holds and m_ActiveThreshold already worked out. A return of 0 does
// not promise that a server was reached, only that the pre-connected sockets tell the truth.
int CVqCluster::DetermineAvailableServer()
{
    const int count = static_cast<int>(m_Servers.size());
    // The limit applies to the whole list, including servers that are skipped below, and is
    // checked before a connection is started.
    if (count > kMaxParallelConnects) {
        VQ_CLUSTER_TRACE("DetermineAvailableServer", "cannot exceed %d connections.",
                         kMaxParallelConnects);
        return 1;
    }
    std::vector<Socket_Set_s> set(static_cast<size_t>(count));
    std::vector<server_status_t> status(static_cast<size_t>(count));
    unsigned maxFd = 0;
    fd_set readSet;
    fd_set writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    bool started = false;
    for (int i = 0; i < count; ++i) {
        CVqServerHandle* server = m_Servers[i];
        const CVqServerHandle::Vq_ServerState_t state = VqServerState(server);
        /* A FAILED server has no usable settings and never becomes ACTIVE. */
        if (state == CVqServerHandle::ACTIVE || state == CVqServerHandle::FAILED)
            continue;
        server->CreateSocketConnection(set[i], status[i], maxFd, readSet, writeSet);
        if (set[i].sock >= 0)
            started = true;
    }

    // Not an error: with each number set to -1, Enable marks the servers that are not ACTIVE as
    // unreachable.
    if (!started) {
        if (GetActiveServerCount() == 0)
            VQ_CLUSTER_TRACE("DetermineAvailableServer",
                             "No server is ready(nMaxFd == 0).Closing All connnections.");
        for (CVqServerHandle* server : m_Servers)
            server->SetPreConnectedSocket(-1);
        return 0;
    }

    const int result = CheckConnectionStatus(set.data(), count, m_ActiveThreshold);
    if (result != 0) {
        VQ_CLUSTER_TRACE("DetermineAvailableServer",
                         "No server is ready(nMaxFd = 0).Closing All connections. returning err %d",
                         result);
        // Closing the sockets and forgetting their numbers go together; otherwise Enable would
        // hand a server a descriptor that is closed or reused.
        for (int i = 0; i < count; ++i) {
            CVqConnection::CloseConnection(set[i].sock);
            m_Servers[i]->SetPreConnectedSocket(-1);
        }
        return result;
    }

    for (int i = 0; i < count; ++i) {
        Socket_Set_s& entry = set[i];
        // A connect on a non-blocking socket shows its completion by the socket becoming writable,
        // so an open socket alone is not enough.
        if (entry.sock >= 0 && entry.writable) {
            m_Servers[i]->SetPreConnectedSocket(entry.sock);
            VQ_CLUSTER_TRACE("DetermineAvailableServer",
                             "Server(%d) is successfully connected. Socket No:%d.", i,
                             entry.sock);
            /* The pool works with blocking sockets. */
            if (entry.nonBlocking)
                m_Servers[i]->SetBlockingMode(entry);
            continue;
        }
        VQ_CLUSTER_TRACE("DetermineAvailableServer",
                         "ERROR: Server(%d) is not in writeable socket set.", i);
        m_Servers[i]->SetPreConnectedSocket(-1);
        if (entry.sock >= 0) {
            if (entry.nonBlocking)
                m_Servers[i]->SetBlockingMode(entry);
            VQ_CLUSTER_TRACE("DetermineAvailableServer",
                             "OK: Closing connection to Server(%d). Socket No:%d", i, entry.sock);
            CVqConnection::CloseConnection(entry.sock);
            // The entry must not keep a number that is no longer open.
            entry.sock = -1;
        }
    }
    return 0;
}

int CVqCluster::Enable()
{
    VQ_CLUSTER_TRACE("Enable", "Enabling cluster");
    VqReadHold hold(*m_pRWLock);
    KivAutoLock lock(m_Lock);

    const int count = static_cast<int>(m_Servers.size());
    // Rounded up, with at least one server: 3 servers at 50 percent give 1.5 and so 2, while 0
    // percent gives 0 and is raised to 1. The cast to double keeps the fraction for ceil.
    const int threshold =
        static_cast<int>(std::ceil(static_cast<double>(count) * m_FailOverPercent / 100.0));
    m_ActiveThreshold = threshold < 1 ? 1 : threshold;

    const int connect = DetermineAvailableServer();
    // Result 2 is let through although its sockets have been closed: the loop below then finds -1
    // everywhere and makes the servers INACTIVE, which leaves them for Revive to pick up.
    if (connect != 0 && connect != 2) {
        VQ_CLUSTER_TRACE("Enable", "Failed to enable cluster");
        return ENABLE_FAILED;
    }

    int enabled = 0;
    int rejected = 0;
    for (CVqServerHandle* server : m_Servers) {
        if (VqServerState(server) == CVqServerHandle::ACTIVE)
            continue;
        if (server->GetPreConnectedSocket() == -1) {
            VQ_CLUSTER_TRACE("Enable", "Failed to enable server %s", VqServerHost(server));
            // INACTIVE instead of DISABLED, because Revive claims servers by moving them out of
            // INACTIVE.
            server->StateTransition(CVqServerHandle::DISABLED, CVqServerHandle::INACTIVE);
            continue;
        }
        const int result = server->Enable();
        /* The socket now belongs to a slot or was closed: forget its number. */
        server->SetPreConnectedSocket(-1);
        if (result == 0) {
            VQ_CLUSTER_TRACE("Enable", "Enabled server %s", VqServerHost(server));
            server->StateTransition(CVqServerHandle::DISABLED, CVqServerHandle::ACTIVE);
            ++enabled;
        } else if (result == 1) {
            VQ_CLUSTER_TRACE("Enable", "Disabled server %s", VqServerHost(server));
            server->StateTransition(CVqServerHandle::DISABLED, CVqServerHandle::INACTIVE);
        } else {
            // Any other result leaves the server's state as it was and only counts towards
            // complete failure.
            ++rejected;
        }
    }

    if (enabled >= m_ActiveThreshold) {
        VQ_CLUSTER_TRACE("Enable", "Cluster enabled");
        return ENABLE_OK;
    }
    // With a threshold of 2 and 3 servers, one enabled and two rejected ends here, while three
    // rejected fails. An empty cluster also fails, since 0 < 0 is false.
    if (rejected < count) {
        VQ_CLUSTER_TRACE("Enable", "Cluster enabled but not activated");
        return ENABLE_BELOW_THRESHOLD;
    }
    VQ_CLUSTER_TRACE("Enable", "Failed to enable cluster");
    return ENABLE_FAILED;
}
