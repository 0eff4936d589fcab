/* The exported records are shared with callers built elsewhere: their
   layout must not move. */
#include <cstddef>

#include "VqAgentAPI.h"

static_assert(sizeof(Vq_AgentApi_Server_s) == 256 + 11 * 8, "server record size");
static_assert(offsetof(Vq_AgentApi_Server_s, minConnections) == 256, "server record layout");
static_assert(offsetof(Vq_AgentApi_Server_s, clusterNumber) == 256 + 10 * 8, "server record layout");

static_assert(offsetof(Vq_AgentApi_Init_s, version) == 0, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, agentName) == 8, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, sharedSecret) == 264, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, failOverThreshold) == 520, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, serverCount) == 528, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, roundRobin) == 536, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, dnsLookupInterval) == 544, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, servers) == 552, "init record layout");
static_assert(sizeof(Vq_AgentApi_Init_s) == 560, "init record size");

static_assert(offsetof(Vq_AgentApi_Handle_s, failOverThreshold) == 8, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, headerVersion) == 16, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, connectionApiStarted) == 24, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, defaultAgentName) == 25, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, manager) == 288, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, keys) == 296, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, profiling) == 304, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, keyUpdate) == 312, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, guid) == 352, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, agentIdFile) == 868, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, addressList) == 3946, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, heartbeatHours) == 4080, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, heartbeat) == 4088, "handle layout");

/* The manager's shared fields: the atomics are plain values in memory. */
static_assert(sizeof(std::atomic<bool>) == 1, "running is one byte");
static_assert(sizeof(std::atomic<int32_t>) == 4, "cluster indexes are 32-bit");
