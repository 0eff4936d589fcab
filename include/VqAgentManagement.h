#ifndef VQ_AGENT_MANAGEMENT_H
#define VQ_AGENT_MANAGEMENT_H

/* The management request: commands exchanged with the policy server and
   the fetch of the agent keys. */

#include <stdint.h>

#include "VqAgentAPI.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One management command, in and out. */
typedef struct Vq_AgentApi_ManagementCommand_s {
    int64_t code;   /* the command number */
    char data[256]; /* the command data; replaced by the reply's, when it has one */
} Vq_AgentApi_ManagementCommand_s;

/* Sends the command with the agent's GUID, management number, clock, time
   zone, cipher strength and monitoring data. 1 accepted (the reply's
   agent keys are installed), 2 rejected, -1 failure (also a null command,
   outCount or outList), -2 time-out, -3 null handle. The reply's other
   attributes, keys included, come back as a new list. */
VQ_EXPORT int Vq_AgentApi_DoManagement(Vq_AgentApi_Handle_s* handle,
                                       Vq_AgentApi_ManagementCommand_s* command, long* outCount,
                                       Vq_AgentApi_Attribute_s** outList);

#ifdef __cplusplus
}
#endif

#endif
