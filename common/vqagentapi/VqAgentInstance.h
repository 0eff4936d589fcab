#ifndef VQ_AGENT_INSTANCE_H
#define VQ_AGENT_INSTANCE_H

#include "VqAgentAPI.h"

/* The agent-instance report behind Vq_AgentApi_SetAgentInstanceInfo and
   its heartbeat threads. All run under the handle's heartbeat mutex. */

/* Sent as the GUID while the handle has none; never written to a file. */
constexpr const char* kVqGuidNotSet = "guid not set";

/* The recognised entries into the handle's instance texts. */
void PopulateAgentInstanceInfo(Vq_AgentApi_Handle_s* handle, Vq_AgentApi_AgentDiscovery_s* entries,
                               int& count);
/* Settles the GUID, finds out node name, OS text and addresses, sends the
   report and takes the hours of the reply: 1, 2, -1, -2. */
int ProcessSetAgentInstanceInfo(Vq_AgentApi_Handle_s* handle);

#endif
