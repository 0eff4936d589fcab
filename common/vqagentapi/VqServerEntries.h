#ifndef VQ_SERVER_ENTRIES_H
#define VQ_SERVER_ENTRIES_H

#include <vector>

#include "VqAgentAPI.h"
#include "VqTextCursor.h"

/* Default ports of a "policyserver" entry host,p1,p2,p3 and of a
   numbered-cluster entry host,port. */
constexpr long kVqPolicyServerPorts[3] = {44441, 44442, 44443};
constexpr long kVqClusterServerPort[1] = {44442};
/* A port field that is left out (kept as 0 by the text file reader). */
constexpr long kVqNoPorts[3] = {0, 0, 0};

/* One server as a reader parsed it. */
struct VqServerEntry {
    char host[sizeof(Vq_AgentApi_Server_s::host)] = {};
    long ports[3] = {0, 0, 0}; /* p1, p2, p3 as written */
    long cluster = 0;
};

/* Parses host[,p1[,p2[,p3]]] with at most maxPorts ports; a port left out
   or empty takes defaults[i]. False for an empty host, a host too long for
   the record, a port that is not a number from 0 to 65535, or too many
   fields. */
bool VqParseServerEntry(VqTextSpan text, int maxPorts, const long* defaults, VqServerEntry& out);

/* The connection settings a reader gives every server. */
struct VqConnectionSettings {
    long minConnections = 0;
    long maxConnections = 0;
    long newConnectionStep = 0;
    long requestTimeout = 0;

    void ApplyTo(Vq_AgentApi_Server_s& server) const;
    /* The setting a configuration name (any case) stands for, or null. */
    long* Named(VqTextSpan name);
};

/* The servers of one read, in the order read. */
class VqServerList {
public:
    /* False once the record's limit of servers is reached. */
    bool Add(const VqServerEntry& entry);
    bool empty() const { return m_entries.empty(); }
    long size() const { return static_cast<long>(m_entries.size()); }
    const VqServerEntry& operator[](long i) const { return m_entries[static_cast<size_t>(i)]; }

    /* A zero-filled new[] array of size() + 1 records, entry i copied into
       record i by fill(entry, i, record) after its host; null when memory
       runs out. */
    template <typename Fill>
    Vq_AgentApi_Server_s* MakeArray(Fill&& fill) const
    {
        Vq_AgentApi_Server_s* servers = allocate();
        if (!servers)
            return nullptr;
        for (long i = 0; i < size(); ++i)
            fill((*this)[i], i, servers[i]);
        return servers;
    }

private:
    Vq_AgentApi_Server_s* allocate() const;

    std::vector<VqServerEntry> m_entries;
};

/* A three-port entry's ports: p1 to port3, p2 to port2, p3 to port, so the
   last one written is the one Vq_AgentApi_Init tries first. */
void VqSetThreePorts(const VqServerEntry& entry, Vq_AgentApi_Server_s& server);

/* Hands a filled server array to the record. */
void VqSetServers(Vq_AgentApi_Init_s& init, Vq_AgentApi_Server_s* servers, long count);

#endif
