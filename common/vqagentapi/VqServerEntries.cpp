/*
 * Turns server entries from configuration text into the record array of the init structure.
 * VqParseServerEntry reads one entry, VqServerList collects entries and allocates the array, and
 * the remaining functions fill in settings and ports and attach the array to the init record.
 */
#include "VqServerEntries.h"

#include <cstring>
#include <new>

bool VqParseServerEntry(VqTextSpan text, int maxPorts, const long* defaults, VqServerEntry& out)
{
    // Parsed into a local copy, so out is unchanged when the entry is refused.
    VqServerEntry entry;
    VqTextCursor cursor(text);
    const VqTextSpan host = cursor.TakeUntilAny(",").Trimmed();
    if (host.empty() || !host.CopyTo(entry.host, sizeof entry.host))
        return false;
    // Defaults go in first, so an empty or missing field keeps its own: "h,,5" with defaults
    // 44441, 44442, 44443 gives 44441, 5, 44443. maxPorts must not exceed the 3 slots of ports.
    for (int i = 0; i < maxPorts; ++i)
        entry.ports[i] = defaults[i];
    for (int i = 0; cursor.SkipChar(','); ++i) {
        if (i >= maxPorts)
            return false;
        const VqTextSpan port = cursor.TakeUntilAny(",").Trimmed();
        if (!port.empty() && !VqParseDecimal(port, 0, 65535, entry.ports[i]))
            return false;
    }
    out = entry;
    return true;
}

void VqConnectionSettings::ApplyTo(Vq_AgentApi_Server_s& server) const
{
    server.minConnections = minConnections;
    server.maxConnections = maxConnections;
    server.newConnectionStep = newConnectionStep;
    server.requestTimeout = requestTimeout;
}

// The pointer leads into this object, so writing through it changes the setting and it is valid
// only as long as the object lives.
long* VqConnectionSettings::Named(VqTextSpan name)
{
    if (name.EqualsIgnoreCase("maxsocketsperport"))
        return &maxConnections;
    if (name.EqualsIgnoreCase("minsocketsperport"))
        return &minConnections;
    if (name.EqualsIgnoreCase("newsocketstep"))
        return &newConnectionStep;
    if (name.EqualsIgnoreCase("requesttimeout"))
        return &requestTimeout;
    return nullptr;
}

bool VqServerList::Add(const VqServerEntry& entry)
{
    if (size() >= VQ_AGENTAPI_MAX_SERVERS)
        return false;
    m_entries.push_back(entry);
    return true;
}

Vq_AgentApi_Server_s* VqServerList::allocate() const
{
    /* One record more than the servers, as callers of the readers expect. */
    Vq_AgentApi_Server_s* servers = new (std::nothrow) Vq_AgentApi_Server_s[m_entries.size() + 1]();
    if (!servers)
        return nullptr;
    // Copies the whole array; VqServerEntry declares host with the record's own size, so the two
    // always match.
    for (size_t i = 0; i < m_entries.size(); ++i)
        std::memcpy(servers[i].host, m_entries[i].host, sizeof servers[i].host);
    return servers;
}

void VqSetThreePorts(const VqServerEntry& entry, Vq_AgentApi_Server_s& server)
{
    server.port3 = entry.ports[0];
    server.port2 = entry.ports[1];
    server.port = entry.ports[2];
}

void VqSetServers(Vq_AgentApi_Init_s& init, Vq_AgentApi_Server_s* servers, long count)
{
    // Only the pointer is stored, so the array must stay alive while init is in use.
    init.servers = servers;
    init.serverCount = count;
}
