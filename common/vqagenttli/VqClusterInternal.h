#ifndef VQ_CLUSTER_INTERNAL_H
#define VQ_CLUSTER_INTERNAL_H

#include "VqCluster.h"
#include "VqClusterTrace.h"
#include "VqServerHandle.h"

/* A cluster trace record under the cluster component with the cluster's
   data fields. */
#define VQ_CLUSTER_TRACE(name, ...)                                                          \
    VQ_CLUSTER_TRACE_AT(VQ_TC_CLUSTER, name, [&](VqTracing& t_) { SetTraceFields(t_); },     \
                        __VA_ARGS__)

/* The server's state, read under the cluster's mutex (which every server
   state change holds). */
inline CVqServerHandle::Vq_ServerState_t VqServerState(const CVqServerHandle* server)
{
    return server->GetState();
}

/* The server's open-connection count, read under its mutex. */
inline int VqServerOpenCount(CVqServerHandle* server)
{
    return server->GetOpenCount();
}

/* The host of a server, never null. */
inline const char* VqServerHost(const CVqServerHandle* server)
{
    return server && server->GetHost() ? server->GetHost() : "";
}

#endif
