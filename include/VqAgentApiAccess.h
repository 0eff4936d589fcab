#ifndef VQ_AGENT_API_ACCESS_H
#define VQ_AGENT_API_ACCESS_H

/* Access-control requests: resource-protection queries. Results: 1 the
   server accepted, 2 rejected, further positive values per operation, -1
   failure, -2 time-out, -3 no (or no longer a) handle. Texts may be null
   where noted; records are the caller's and never kept. */

#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;

/* Is the resource protected? 1 (realm filled), 2 (not protected; realm
   filled as the server says). The realm is cleared before the request goes
   out, so a failure leaves it all zero. clientAddress and extraText may be
   null; a null context or realm gives -1. */
VQ_EXPORT int Vq_AgentApi_IsProtectedEx(struct Vq_AgentApi_Handle_s* handle,
                                        const char* clientAddress,
                                        const Vq_AgentApi_ResourceContext_s* resourceContext,
                                        Vq_AgentApi_Realm_s* realm, const char* extraText);
VQ_EXPORT int Vq_AgentApi_IsProtected(struct Vq_AgentApi_Handle_s* handle,
                                      const char* clientAddress,
                                      const Vq_AgentApi_ResourceContext_s* resourceContext,
                                      Vq_AgentApi_Realm_s* realm);
/* The DLP form: also 11, a DLP rule applies (realm filled). */
VQ_EXPORT int Vq_AgentApi_IsProtectedDLPEx(struct Vq_AgentApi_Handle_s* handle,
                                           const char* clientAddress,
                                           const Vq_AgentApi_ResourceContext_s* resourceContext,
                                           Vq_AgentApi_Realm_s* realm, const char* extraText);
VQ_EXPORT int Vq_AgentApi_IsProtectedDLP(struct Vq_AgentApi_Handle_s* handle,
                                         const char* clientAddress,
                                         const Vq_AgentApi_ResourceContext_s* resourceContext,
                                         Vq_AgentApi_Realm_s* realm);
/* The context's agentName is an agent-key string: decrypted with the
   handle's agent keys, the clear name is asked about and, on 1 or 2,
   copied into clearAgentName (at most clearAgentNameSize - 1 characters,
   terminated). 12 for a null context or clearAgentName or a size below 1
   (before the handle test); -1 when the name does not decrypt (nothing is
   sent). The caller's context is not changed. */
VQ_EXPORT int Vq_AgentApi_IsProtectedDecryptAgentName(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const Vq_AgentApi_ResourceContext_s* resourceContext, Vq_AgentApi_Realm_s* realm,
    const char* extraText, char* clearAgentName, int clearAgentNameSize);

#ifdef __cplusplus
}
#endif

#endif
