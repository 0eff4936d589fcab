/*
 * Reports payload limits for tunnelled and opaque requests: two fixed ones, and one worked out
 * from the clusters of a live handle.
 */
#include "VqAgentAPI.h"
#include "VqAgentApiHelpers.h"
#include "VqBufferSizeLimits.h"
#include "VqCEdge.h"
#include "VqCluster.h"
#include "VqHandleRegistry.h"

#include <vector>

// Sizes at or above the cluster limit count as that limit. If both are below it, 40000 and 50000
// give 40000 - 512 = 39488; 20000 alone does not qualify and gives 32272.
long VqAllowedTunnelSize(const long* sizes, int count)
{
    long smallest = CVqCluster::kMaxBufferLimit;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] >= smallest) {
            found = true;
        } else if (sizes[i] >= kVqMaxTransactBufSize) {
            smallest = sizes[i];
            found = true;
        }
    }
    return found ? smallest - kVqTunnelHeadroom : kVqMaxTunnelBufSize;
}

int Vq_AgentApi_GetMaxTunnelBufSize(void)
{
    return kVqMaxTunnelBufSize;
}

int Vq_AgentApi_GetMaxTransactBufSize(void)
{
    return kVqMaxTransactBufSize;
}

long Vq_AgentApi_GetAllowedTunnelBufSize(Vq_AgentApi_Handle_s* handle, void*)
{
    // Without a pinned handle there are no clusters to ask, so the fixed limit is the answer.
    VqHandlePin pin(handle);
    if (!pin)
        return kVqMaxTunnelBufSize;
    ConnectionMgr& manager = *handle->manager;
    return VqAtCEdge(kVqMaxTunnelBufSize, [&] {
        std::vector<long> sizes;
        // Held while the cluster array is read.
        KivAutoLock hold(manager.mutex);
        for (int i = 0; i < manager.clusterCount; ++i)
            sizes.push_back(manager.clusters[i].GetMaxBufferSize());
        return VqAllowedTunnelSize(sizes.data(), static_cast<int>(sizes.size()));
    });
}

int Vq_AgentApi_GetAgentApiUpdateVersion(void)
{
    return 2;
}
