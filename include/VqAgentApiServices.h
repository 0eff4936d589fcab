#ifndef VQ_AGENT_API_SERVICES_H
#define VQ_AGENT_API_SERVICES_H

/* Agent-service requests: tunnelled and opaque (transact) requests, and
   the agent-instance registration with its heartbeat. Results: 1 the
   server accepted, 2 rejected (or, for a transact, answered with another
   code), -1 failure, -2 time-out, -3 no (or no longer a) handle. */

#include <stdint.h>

#include "VqAgentApiRecords.h"
#include "VqAgentApiHelpers.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;

/* A tunnel request's texts and payload, all the caller's. */
typedef struct Vq_AgentApi_TunnelRequest_s {
    char requestTextA[256]; /* sent as 161 */
    char requestTextB[256]; /* 162 */
    char requestTextC[512]; /* 163 */
    int64_t payloadLength;  /* at most Vq_AgentApi_GetAllowedTunnelBufSize; negative: -1 */
    void* payload;          /* 164 */
} Vq_AgentApi_TunnelRequest_s;

/* Request 8: the texts, the payload and (when given) the context's agent
   name, server, resource and action; clientAddress and extraText are sent
   whenever not null. Every reply attribute comes back in *list (released
   with Vq_AgentApi_FreeAttributes), *count of them. context may be null;
   reserved is passed on to Vq_AgentApi_GetAllowedTunnelBufSize; the last
   argument is not read. */
VQ_EXPORT int Vq_AgentApi_TunnelEx(struct Vq_AgentApi_Handle_s* handle, int reserved,
                                   char* clientAddress, char* extraText,
                                   Vq_AgentApi_ResourceContext_s* context,
                                   Vq_AgentApi_TunnelRequest_s* request, long* count,
                                   Vq_AgentApi_Attribute_s** list, void* unused);
VQ_EXPORT int Vq_AgentApi_Tunnel(struct Vq_AgentApi_Handle_s* handle, int reserved,
                                 char* clientAddress, char* extraText,
                                 Vq_AgentApi_ResourceContext_s* context,
                                 Vq_AgentApi_TunnelRequest_s* request, long* count,
                                 Vq_AgentApi_Attribute_s** list);

/* The first *length bytes of buffer (at most 32,784) go to the server as
   they are; on 1 (reply code 2) or 2 (another code) buffer holds the
   reply's bytes and *length their count. buffer holds 32,784 bytes. A
   reply longer than that gives -1 with *length its length and buffer
   unchanged. The second argument is not read. */
VQ_EXPORT int Vq_AgentApi_Transact(struct Vq_AgentApi_Handle_s* handle, void* unused, int* length,
                                   void* buffer);

/* One name/value entry the host knows about its agent instance. */
typedef struct Vq_AgentApi_AgentDiscovery_s {
    char name[256];
    char value[256];
} Vq_AgentApi_AgentDiscovery_s;

/* Reports the agent instance (request 7, management command "4") with the
   entries AGENTPRODUCTTYPE, AGENTPRODUCTVERSION, AGENTPRODUCTSUBTYPE,
   AGENTIDFILE, ACONAME, HCONAME and FIPSMODE and what the library finds
   out (GUID kept in the agent-ID file, node name, operating system,
   addresses), then starts one more heartbeat thread that repeats the
   report every N hours, N from the server's last reply (1 when none). The
   first report's result: 1, 2, -1, -2; -3 for a null handle (nothing
   else happens). Vq_AgentApi_UnInit ends the handle's heartbeat threads
   before the handle goes. */
VQ_EXPORT int Vq_AgentApi_SetAgentInstanceInfo(struct Vq_AgentApi_Handle_s* handle,
                                               Vq_AgentApi_AgentDiscovery_s* entries, int count);

#ifdef __cplusplus
}
#endif

#endif
