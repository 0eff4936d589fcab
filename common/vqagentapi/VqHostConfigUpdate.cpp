#include <cstring>
#include <mutex>
#include <vector>

#include "VqAgentApiConfig.h"
#include "VqCluster.h"
#include "VqConfigFetch.h"
#include "VqDecimalText.h"
#include "VqHandleRegistry.h"
#include "VqOperationFrame.h"
#include "VqSecureZero.h"

namespace {

const char kUpdateName[] = "Vq_AgentApi_HandleHCOUpdate";

void traceUpdate(const char* format, const char* text = nullptr)
{
    if (text)
        VQ_TRACE_MSG(VQ_TC_DISPATCH, kUpdateName, format, text);
    else
        VQ_TRACE_MSG(VQ_TC_DISPATCH, kUpdateName, format);
}

/* Releases a parsed server array unless it was handed on. */
struct ServerArrayHolder {
    Vq_AgentApi_Server_s* servers = nullptr;
    ~ServerArrayHolder() { delete[] servers; }
};

/* The servers of cluster number clusterNumber, in record order. */
std::vector<Vq_AgentApi_Server_s> serversOfCluster(const Vq_AgentApi_Init_s& config,
                                                   int64_t clusterNumber)
{
    std::vector<Vq_AgentApi_Server_s> list;
    for (int64_t i = 0; i < config.serverCount; ++i) {
        if (config.servers[i].clusterNumber == clusterNumber)
            list.push_back(config.servers[i]);
    }
    return list;
}

/* Parses the fetched object into a copy of the manager's record and, only
   when that succeeds, takes its servers and settings over; the old server
   array is released. */
bool takeOverParsedConfig(ConnectionMgr& manager, long count, Vq_AgentApi_Attribute_s** list)
{
    Vq_AgentApi_Init_s scratch;
    {
        KivAutoLock hold(manager.mutex);
        scratch = manager.config;
    }
    scratch.servers = nullptr;
    scratch.serverCount = 0;
    const bool parsed = ParseHostConfigAttributes(&scratch, count, list, false) == 0;
    ServerArrayHolder old;
    if (parsed) {
        /* Only what the object sets: the agent name and secret stay as they
           are, since other calls read them without the manager's lock. */
        KivAutoLock hold(manager.mutex);
        Vq_AgentApi_Init_s& config = manager.config;
        old.servers = config.servers;
        config.servers = scratch.servers;
        config.serverCount = scratch.serverCount;
        config.failOverThreshold = scratch.failOverThreshold;
        config.roundRobin = scratch.roundRobin;
        config.dnsLookupInterval = scratch.dnsLookupInterval;
    }
    VqSecureZero(scratch.sharedSecret, sizeof scratch.sharedSecret);
    return parsed;
}

/* Replaces the servers of every cluster whose host list changed; a
   manager that stops meanwhile gets no more updates. */
bool updateChangedClusters(ConnectionMgr& manager)
{
    const Vq_AgentApi_Init_s& config = manager.config;
    VqDecimalText clusters(static_cast<long>(manager.clusterCount));
    traceUpdate("Number of clusters to update %d ", clusters.c_str());
    bool changed = false;
    for (int i = 0; i < manager.clusterCount && manager.running; ++i) {
        VqDecimalText index(static_cast<long>(i));
        traceUpdate("Gathering information on cluster: %d ", index.c_str());
        std::vector<Vq_AgentApi_Server_s> servers = serversOfCluster(config, i + 1);
        CVqCluster& cluster = manager.clusters[i];
        if (!cluster.HasHCOChanged(servers))
            continue;
        cluster.UpdateCluster(servers, config.agentName, config.sharedSecret,
                              static_cast<long>(config.version), manager.configFile,
                              config.roundRobin, static_cast<long>(config.dnsLookupInterval));
        changed = true;
    }
    return changed;
}

int handleUpdate(Vq_AgentApi_Handle_s* handle, char* name, long* count,
                 Vq_AgentApi_Attribute_s** list)
{
    VqOperationFrame::EntryOnly(VQ_TC_INIT, kUpdateName, __FILE__, __LINE__);
    /* Every exit leaves a list the caller may release, also those before
       the fetch. */
    if (count)
        *count = 0;
    if (list)
        *list = nullptr;
    if (!handle || !name || !*name || !count || !list) {
        traceUpdate("Invalid arguments, NULL APIHandle or HCO name");
        return -1;
    }
    if (!IsMyHCO(name)) {
        traceUpdate("%s is not our HCO name", name);
        return 9;
    }
    if (!GetEnableDynHCO()) {
        traceUpdate("DynamicHCO not enabled");
        return 8;
    }
    VqHandlePin pin(handle);
    if (!pin) {
        traceUpdate("Invalid arguments, NULL APIHandle or HCO name");
        return -1;
    }
    if (!handle->manager) {
        traceUpdate("Invalid arguments, NULL APIHandle or HCO name");
        return -1;
    }
    ConnectionMgr& manager = *handle->manager;
    /* One update of a handle at a time: each rewrites the manager's record. */
    std::lock_guard<std::mutex> one(manager.hcoUpdate);
    if (FetchConfigurationData(handle, name, VQ_CONFIG_KIND_HOST, count, list) != 1) {
        traceUpdate("Error Fetching config Data");
        return -1;
    }
    if (!takeOverParsedConfig(manager, *count, list)) {
        *count = 0;
        traceUpdate("Error Parsing config file");
        return -1;
    }
    if (!updateChangedClusters(manager)) {
        traceUpdate("HCO NOT CHANGED");
        return 10;
    }
    return 0;
}

} // namespace

int Vq_AgentApi_HandleHCOUpdate(Vq_AgentApi_Handle_s* handle, char* name, long* count,
                                Vq_AgentApi_Attribute_s** list)
{
    try {
        return handleUpdate(handle, name, count, list);
    } catch (...) {
        return -1;
    }
}
