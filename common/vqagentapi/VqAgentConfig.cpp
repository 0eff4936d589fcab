#include <cstring>

#include "VqAgentApiConfig.h"
#include "VqConfigFetch.h"
#include "VqSecureZero.h"

namespace {

/* A record read from a bootstrap file: its server array is released and
   its secret field wiped when it goes, unless the record was handed on. */
struct BootStrapRecord {
    Vq_AgentApi_Init_s record;
    char hcoName[VQ_AGENTAPI_HCO_NAME_SIZE];

    BootStrapRecord()
    {
        std::memset(&record, 0, sizeof record);
        std::memset(hcoName, 0, sizeof hcoName);
    }
    ~BootStrapRecord()
    {
        Vq_AgentApi_FreeServers(record.servers);
        VqSecureZero(record.sharedSecret, sizeof record.sharedSecret);
    }
    BootStrapRecord(const BootStrapRecord&) = delete;
    BootStrapRecord& operator=(const BootStrapRecord&) = delete;

    /* Moves the record into init; nothing is left to release. */
    void HandOver(Vq_AgentApi_Init_s& init)
    {
        init = record;
        record.servers = nullptr;
        record.serverCount = 0;
    }
};

/* A temporary handle, torn down on every path. */
struct TemporaryHandle {
    Vq_AgentApi_Handle_s* handle = nullptr;
    ~TemporaryHandle()
    {
        if (handle)
            Vq_AgentApi_UnInit(&handle);
    }
};

int readHostConfig(Vq_AgentApi_Init_s& init, const char* path, long* count,
                   Vq_AgentApi_Attribute_s** list)
{
    BootStrapRecord bootstrap;
    if (Vq_AgentApi_GetBootStrapConfig(&bootstrap.record, bootstrap.hcoName, path) != 0)
        return 5;
    if (bootstrap.hcoName[0] == '\0') {
        bootstrap.HandOver(init);
        return 0;
    }
    TemporaryHandle temporary;
    if (Vq_AgentApi_Init(&bootstrap.record, &temporary.handle) != 0)
        return 6;

    /* A clean record: whatever the object leaves unset is 0, not what the
       caller's record held before. */
    std::memset(&init, 0, sizeof init);
    init.version = bootstrap.record.version == VQ_AGENTAPI_VERSION_CLUSTERS_FIPS
                       ? VQ_AGENTAPI_VERSION_CLUSTERS_FIPS
                       : VQ_AGENTAPI_VERSION_CLUSTERS;
    std::memcpy(init.agentName, bootstrap.record.agentName, sizeof init.agentName);
    std::memcpy(init.sharedSecret, bootstrap.record.sharedSecret, sizeof init.sharedSecret);

    const int fetched =
        FetchConfigurationData(temporary.handle, bootstrap.hcoName, VQ_CONFIG_KIND_HOST, count, list);
    if (fetched == VQ_RESULT_REJECTED)
        return 2;
    if (fetched != VQ_RESULT_ACCEPTED)
        return 7;
    if (ParseHostConfigAttributes(&init, *count, list, true) == -1) {
        /* The parser released the list. */
        *count = 0;
        return -1;
    }
    return 1;
}

} // namespace

int Vq_AgentApi_GetAgentConfig(Vq_AgentApi_Handle_s* handle, const char* name, long* count,
                               Vq_AgentApi_Attribute_s** list)
{
    if (!count || !list)
        return VQ_RESULT_FAILURE;
    *count = 0;
    *list = nullptr;
    if (!handle || !name || !*name)
        return VQ_RESULT_NO_HANDLE;
    try {
        return FetchConfigurationData(handle, name, VQ_CONFIG_KIND_AGENT, count, list);
    } catch (...) {
        return VQ_RESULT_FAILURE;
    }
}

int Vq_AgentApi_GetHostConfig(Vq_AgentApi_Init_s* init, const char* path, long* count,
                              Vq_AgentApi_Attribute_s** list)
{
    if (!init || !count || !list)
        return -1;
    *count = 0;
    *list = nullptr;
    try {
        return readHostConfig(*init, path, count, list);
    } catch (...) {
        return -1;
    }
}
