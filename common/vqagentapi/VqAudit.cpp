/*
 * Sends one audit request and maps the server's accept or reject to the result. The session is
 * both input and output: it is written into the request, zeroed, then refilled from the reply, and
 * that order must hold. The shorter entry point passes null for the last argument, which is
 * ignored.
 */
#include <cstring>

#include "VqAgentApiSession.h"
#include "VqRequest.h"

int Vq_AgentApi_AuditEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                        const char* extraText, const Vq_AgentApi_ResourceContext_s* resourceContext,
                        const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session, void*)
{
    return VQ_RUN_OPERATION(VQ_TC_AUDIT, "Vq_AgentApi_Audit", [&](VqOperationFrame& frame) {
        VqRecordInputs(frame, {extraText, clientAddress, resourceContext, realm});
        CVqRequest request(handle);
        // Tested before the arguments, so a missing handle is reported as such even when other
        // inputs are missing too.
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (!resourceContext || !realm || !session || !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.AgentName(resourceContext);
        request.Resource(*resourceContext);
        /* Both, also when empty. */
        request.Field(VQ_ATTR_DOMAIN_ID, realm->domainId, sizeof realm->domainId);
        request.RealmId(*realm);
        request.Session(*session);
        request.Profiling();
        request.Header(VQ_REQ_AUDIT);
        // Cleared only after the request has taken its values; no old value then survives a failed
        // exchange.
        std::memset(session, 0, sizeof *session);
        /* No list: what the session does not take is dropped. */
        return request.Exchange(
            {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED}, {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}},
            VqReplyMap().Session(*session));
    });
}

int Vq_AgentApi_Audit(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                      const char* extraText, const Vq_AgentApi_ResourceContext_s* resourceContext,
                      const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session)
{
    return Vq_AgentApi_AuditEx(handle, clientAddress, extraText, resourceContext, realm, session,
                               nullptr);
}
