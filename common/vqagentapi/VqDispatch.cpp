#include "VqAgentAPI.h"
#include "VqCEdge.h"
#include "VqCluster.h"
#include "VqHandleRegistry.h"
#include "VqOperationFrame.h"

namespace {

const char kProcessName[] = "ProcessRequest";
const char kStatusEntryName[] = "GetAgentPSConnectionStatus";
const char kStatusName[] = "Vq_AgentApi_GetAgentPSConnectionStatus";
const char kNoCluster[] = "No active clusters found.";

/* A cluster that failed a request becomes INACTIVE; when it was the
   current one, the next choice starts afresh and remembers it. */
void giveUpCluster(ConnectionMgr& manager, int index)
{
    KivAutoLock hold(manager.mutex);
    if (manager.clusters[index].StateTransition(CVqCluster::ACTIVE, CVqCluster::INACTIVE) ==
            CVqCluster::ACTIVE &&
        manager.currentCluster == index) {
        manager.previousCluster = index;
        manager.currentCluster = -1;
    }
}

int dispatch(Vq_AgentApi_Handle_s* handle, CVqTliBuffer& buffer)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_DISPATCH, kProcessName);
    /* The pin keeps the handle alive while this request uses it; a handle
       being torn down is no longer pinnable. */
    VqHandlePin pin(handle);
    if (!pin)
        return CVqCluster::VQ_ERR_FAILURE;
    ConnectionMgr& manager = *handle->manager;
    if (!manager.running)
        return CVqCluster::VQ_ERR_FAILURE;

    int result = CVqCluster::VQ_ERR_FAILURE;
    /* Each failure takes a cluster out of rotation; the bound only stops a
       request from circling while other threads keep reviving clusters. */
    for (int attempts = 0; attempts <= 2 * manager.clusterCount; ++attempts) {
        const int index = manager.ChooseCluster();
        if (index < 0)
            break;
        result = manager.clusters[index].ProcessRequest(buffer);
        if (result == CVqCluster::VQ_OK)
            return frame.Leave(CVqCluster::VQ_OK);
        giveUpCluster(manager, index);
        if (!manager.running)
            return CVqCluster::VQ_ERR_FAILURE;
    }
    VQ_TRACE_MSG(VQ_TC_DISPATCH, kProcessName, kNoCluster);
    return frame.Leave(result == CVqCluster::VQ_ERR_TIMEOUT ? CVqCluster::VQ_ERR_TIMEOUT
                                                            : CVqCluster::VQ_ERR_FAILURE);
}

int connectionStatus(Vq_AgentApi_Handle_s* handle)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_DISPATCH, kStatusEntryName);
    if (!handle) {
        frame.Leave(VqOperationFrame::kNoHandle, __LINE__, kStatusName);
        return 0;
    }
    VqHandlePin pin(handle);
    if (!pin || !handle->manager->running)
        return 0;
    if (handle->manager->ChooseCluster() >= 0) {
        frame.Leave(0, __LINE__, kStatusName);
        return 1;
    }
    VQ_TRACE_MSG(VQ_TC_DISPATCH, kStatusEntryName, kNoCluster);
    frame.Leave(0, __LINE__, kStatusName);
    return 0;
}

} // namespace

int ProcessRequest(Vq_AgentApi_Handle_s* handle, CVqTliBuffer& buffer)
{
    return VqAtCEdge(static_cast<int>(CVqCluster::VQ_ERR_FAILURE),
                     [&] { return dispatch(handle, buffer); });
}

int Vq_AgentApi_GetAgentPSConnectionStatus(Vq_AgentApi_Handle_s* handle)
{
    return VqAtCEdge(0, [&] { return connectionStatus(handle); });
}
