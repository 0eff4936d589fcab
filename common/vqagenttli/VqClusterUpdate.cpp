/*
 * Checks whether a list of server records still names a cluster's hosts, and replaces the
 * cluster's server list from such records. UpdateCluster builds a new vector under the write lock:
 * AddServerToNewServerCollection moves a handle with a matching host out of m_Servers, leaving a
 * null slot, or makes a new one. ResetServers then deletes what is still in the old list and
 * installs the new vector. The two steps must run in that order under one hold, because the null
 * slots are what protects carried-over servers from deletion.
 */
#include <strings.h>

#include <cstring>

#include "KivRWLock.h"
#include "VqClusterInternal.h"
#include "VqClusterLocks.h"

namespace {

/* A record's host as a terminated text, however the record was filled. */
struct RecordHost {
    explicit RecordHost(const Vq_AgentApi_Server_s& record)
    {
        std::memcpy(text, record.host, sizeof record.host);
        text[sizeof record.host] = '\0';
    }
    // One byte longer than the record's field, so a host that fills the field completely still
    // gets its terminator.
    char text[sizeof(Vq_AgentApi_Server_s::host) + 1];
};

} // namespace

// Hosts are compared slot by slot without regard to case, so the same hosts in another order count
// as a change. Ports and other settings are not looked at: a record that differs only in its port
// gives false.
bool CVqCluster::HasHCOChanged(std::vector<Vq_AgentApi_Server_s>& servers)
{
    VqReadHold hold(*m_pRWLock);
    if (servers.size() != m_Servers.size())
        return true;
    for (size_t i = 0; i < servers.size(); ++i) {
        RecordHost host(servers[i]);
        if (strcasecmp(host.text, VqServerHost(m_Servers[i])) != 0)
            return true;
    }
    return false;
}

int CVqCluster::UpdateCluster(std::vector<Vq_AgentApi_Server_s>& servers, const char* agentName,
                              const char* sharedSecret, long apiVersion,
                              CVqConfigFileManager* manager, bool roundRobin,
                              long dnsLookupInterval)
{
    VQ_CLUSTER_TRACE("UpdateCluster", "Entered updateCluster");
    {
        /* Waits for every request in flight; new ones wait until the list
           is replaced. */
        VqWriteHold hold(*m_pRWLock);
        // Taken after m_pRWLock, the same order the statistics methods use; reversing it in one
        // place could deadlock.
        KivAutoLock lock(m_Lock);
        std::vector<CVqServerHandle*> newServers;
        newServers.reserve(servers.size());
        for (const Vq_AgentApi_Server_s& record : servers) {
            RecordHost host(record);
            AddServerToNewServerCollection(
                newServers, host.text, static_cast<int>(record.port), agentName, sharedSecret,
                manager, static_cast<int>(record.maxConnections),
                static_cast<int>(record.minConnections),
                static_cast<int>(record.newConnectionStep),
                static_cast<int>(record.requestTimeout), apiVersion, roundRobin,
                dnsLookupInterval, 0);
        }
        ResetServers(newServers);
        VQ_CLUSTER_TRACE("UpdateCluster", "Exiting Function");
    }
    return 1;
}

void CVqCluster::AddServerToNewServerCollection(
    std::vector<CVqServerHandle*>& newServers, char* host, int port, const char* agentName,
    const char* sharedSecret, const CVqConfigFileManager* manager, int maxConnections,
    int minConnections, int connectionStep, int requestTimeout, long apiVersion, bool roundRobin,
    long dnsLookupInterval, int plain)
{
    VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Entered Function");
    const char* wanted = host ? host : "";
    // Taken slots are null and skipped, so each handle is carried over at most once. If two
    // records name host A and the old list has it once, the first record takes the old handle and
    // the second gets a new server.
    for (CVqServerHandle*& existing : m_Servers) {
        if (!existing || strcasecmp(VqServerHost(existing), wanted) != 0)
            continue;
        /* Carried over as it is: its port, settings, state, connections and
           statistics stay, even when the record changed them. */
        CVqServerHandle* server = existing;
        // Ownership passes to newServers here; a pointer left in the slot would be deleted by
        // ResetServers while the new list still uses it.
        existing = nullptr;
        VQ_CLUSTER_TRACE("Found existing server: ", "loc %s ", wanted);
        newServers.push_back(server);
        VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Leaving Function");
        return;
    }
    VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Made new Server instance for %s.",
                     wanted);
    int result = 0;
    CVqServerHandle* server =
        NewServer(host, port, agentName, sharedSecret, manager, maxConnections, minConnections,
                  connectionStep, requestTimeout, apiVersion, roundRobin, dnsLookupInterval, plain,
                  -1, result);
    if (result != 0)
        VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Failed to Make server %s.", wanted);
    VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Putting new Server in collection.");
    // The pointer is added whatever the result was; ResetServers drops a null one when it copies
    // the list.
    newServers.push_back(server);
    VQ_CLUSTER_TRACE("AddServerToNewServerCollection", "Leaving Function");
}

void CVqCluster::ResetServers(std::vector<CVqServerHandle*>& newServers)
{
    VQ_CLUSTER_TRACE("ResetServers", "Entered Eunction");
    // Both vectors run parallel to m_Servers by index, so they are emptied and refilled with it.
    // Carried-over servers start again from the same default values as new ones.
    m_Capacity.clear();
    m_Cost.clear();
    for (size_t i = 0; i < m_Servers.size(); ++i) {
        CVqServerHandle* dropped = m_Servers[i];
        if (!dropped) {
            VQ_CLUSTER_TRACE("ResetServers", "Server at slot %u carried into new collection",
                             static_cast<unsigned>(i));
            continue;
        }
        // The host is read from the server itself, so this trace has to come before the delete.
        VQ_CLUSTER_TRACE("ResetServers", "Deleting Server: %s", VqServerHost(dropped));
        delete dropped;
    }
    m_Servers.clear();
    for (size_t i = 0; i < newServers.size(); ++i) {
        CVqServerHandle* server = newServers[i];
        if (!server) {
            VQ_CLUSTER_TRACE("ResetServers",
                             "Error copying new Server list: there was no server in slot %u",
                             static_cast<unsigned>(i));
            continue;
        }
        VQ_CLUSTER_TRACE("ResetServers", "Adding Server: %s to cluster collection",
                         VqServerHost(server));
        m_Servers.push_back(server);
        m_TraceServerCount.store(static_cast<int>(m_Servers.size()));
        m_Capacity.push_back(100.0);
        m_Cost.push_back(1.0);
        // Carried-over servers keep their state, so this also applies to one that was disabled
        // before the update.
        if (VqServerState(server) == CVqServerHandle::DISABLED) {
            /* The next Revive opens its first connection and makes it ACTIVE. */
            VQ_CLUSTER_TRACE("ResetServers", "Setting server state to enable connections");
            server->StateTransition(CVqServerHandle::DISABLED, CVqServerHandle::INTER);
        }
    }
    // With no server to add, the loop above never stores a count; this brings the old number down
    // to 0.
    m_TraceServerCount.store(static_cast<int>(m_Servers.size()));
    VQ_CLUSTER_TRACE("ResetServers", "Exiting Eunction");
}
