#include <pthread.h>

#include <cstdlib>

#include "VqAgentAPI.h"
#include "VqAgentKey.h"
#include "VqAgentMessages.h"
#include "VqCEdge.h"
#include "VqCluster.h"
#include "VqConApi.h"
#include "VqHandleRegistry.h"
#include "VqHeartbeat.h"
#include "VqLogMessage.h"
#include "VqOperationFrame.h"
#include "VqTliLog.h"

namespace {

const char kUnInitName[] = "Vq_AgentApi_UnInit";

void joinThread(unsigned long& id)
{
    if (id == 0)
        return;
    pthread_join(static_cast<pthread_t>(id), nullptr);
    id = 0;
}

/* Waits out a holder before destroying: a locked mutex must not be
   destroyed. */
void destroyMutex(pthread_mutex_t* mutex)
{
    pthread_mutex_lock(mutex);
    pthread_mutex_unlock(mutex);
    pthread_mutex_destroy(mutex);
}

void disableClusters(ConnectionMgr& manager)
{
    KivAutoLock hold(manager.mutex);
    for (int i = 0; i < manager.clusterCount; ++i) {
        CVqCluster& cluster = manager.clusters[i];
        cluster.Disable();
        cluster.StateTransition(cluster.GetState(), CVqCluster::DISABLED);
    }
}

void releaseManager(ConnectionMgr* manager)
{
    delete[] manager->config.servers;
    manager->config.servers = nullptr;
    delete[] manager->clusters;
    manager->clusters = nullptr;
    manager->clusterCount = 0;
    delete manager;
}

int tearDown(Vq_AgentApi_Handle_s** handlePointer)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_UNINIT, kUnInitName);
    if (!handlePointer || !*handlePointer)
        return frame.Leave(VqOperationFrame::kNoHandle, __LINE__);
    Vq_AgentApi_Handle_s* handle = *handlePointer;
    ConnectionMgr* manager = handle->manager;

    /* No new request gets through from here on; those in flight are
       waited for before anything they use is released. */
    VqHandleRegistry::Entry* pins = VqHandleRegistry::Retire(handle);
    if (manager)
        manager->Stop();
    pthread_mutex_lock(&handle->heartbeat);
    VqSetHeartbeatRunning(false);
    pthread_mutex_unlock(&handle->heartbeat);

    try {
        if (manager) {
            joinThread(manager->serviceThread);
            joinThread(manager->dnsThread);
            /* Disabling closes every connection and wakes waiting requests,
               so the requests in flight end soon. */
            disableClusters(*manager);
        }
        VqHandleRegistry::WaitUntilIdle(pins);
        pins = nullptr;
        /* No call holds the handle any more, so no heartbeat thread can
           start; those that run are woken and waited for. */
        VqStopHeartbeats(handle);
        if (manager)
            releaseManager(manager);
        handle->manager = nullptr;
        delete handle->keys;
        handle->keys = nullptr;
        destroyMutex(&handle->heartbeat);
        destroyMutex(&handle->keyUpdate);
        if (handle->connectionApiStarted) {
            Vq_ConApi_Release();
            VQ_TRACE_MSG(VQ_TC_UNINIT, kUnInitName, "Con Api released");
        }
        free(handle);
        VQ_TLI_LOG("Finished uninitializating");
        ReleaseTliLog();
    } catch (...) {
        /* Tear-down never fails on a valid handle. */
    }
    *handlePointer = nullptr;
    VqLogMessage(__FILE__, __LINE__, 0, VQ_MSG_UNINIT_FINISHED);
    return frame.Leave(0, __LINE__);
}

} // namespace

int Vq_AgentApi_UnInit(Vq_AgentApi_Handle_s** handlePointer)
{
    return VqAtCEdge(0, [&] { return tearDown(handlePointer); });
}
