/*
 * Validates a session or updates it by sending its current contents to the server and replacing
 * them with what the reply holds. Both operations follow the same path: record the inputs, clear
 * the output list, check the handle and then the arguments, build the request, zero the caller's
 * session and exchange. They share one mapping from reply codes to results. The session is input
 * and output at once, so it must be read into the request before it is cleared.
 */
#include <cstring>

#include "VqAgentApiSession.h"
#include "VqRequest.h"

namespace {

const VqResultMap kSessionResults = {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                                     {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                                     {VQ_REPLY_CODE_4, VQ_RESULT_REPLY_CODE_4}};

} // namespace

int Vq_AgentApi_ValidateEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                           const Vq_AgentApi_ResourceContext_s* resourceContext,
                           const Vq_AgentApi_Realm_s* realm,
                           const Vq_AgentApi_UserCredentials_s* credentials,
                           Vq_AgentApi_Session_s* session, int32_t code, long* outCount,
                           Vq_AgentApi_Attribute_s** outList, const char* extraText, void*)
{
    return VQ_RUN_OPERATION(VQ_TC_VALIDATE, "Vq_AgentApi_Validate", [&](VqOperationFrame& frame) {
        // The inputs are given by position. The first two are both plain strings, so swapping them
        // would still compile but record each under the other's field.
        VqRecordInputs(frame, {extraText, clientAddress, resourceContext, realm, credentials});
        // Runs before the null checks below, so that an early failure leaves no stale list with
        // the caller.
        VqClearList(outCount, outList);
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        // The client address and the realm are not among the required arguments.
        if (!resourceContext || !credentials || !session || !outCount || !outList ||
            !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.AskedAbout(resourceContext, realm);
        request.Session(*session);
        request.Credentials(*credentials);
        request.Profiling();
        /* The caller's code goes out last, after the credentials' own. */
        request.Number(VQ_ATTR_CODE, code);
        request.Header(VQ_REQ_VALIDATE);
        // From here on the old session is gone: a failed exchange does not bring it back, whereas
        // the early returns above leave it untouched.
        std::memset(session, 0, sizeof *session);
        return request.Exchange(kSessionResults, VqReplyMap().Session(*session), outCount, outList);
    });
}

int Vq_AgentApi_Validate(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                         const Vq_AgentApi_ResourceContext_s* resourceContext,
                         const Vq_AgentApi_Realm_s* realm,
                         const Vq_AgentApi_UserCredentials_s* credentials,
                         Vq_AgentApi_Session_s* session, int32_t code, long* outCount,
                         Vq_AgentApi_Attribute_s** outList)
{
    // The two null arguments are the extra text and the unnamed parameter that the Ex form
    // ignores.
    return Vq_AgentApi_ValidateEx(handle, clientAddress, resourceContext, realm, credentials,
                                  session, code, outCount, outList, nullptr, nullptr);
}

// Takes the same path as validation but needs no credentials, realm or code, and sends the agent
// name and resource in separate steps. It is traced under the login component, with a name that
// lacks "Spec".
int Vq_AgentApi_UpdateSessionSpec(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                  const Vq_AgentApi_ResourceContext_s* resourceContext,
                                  Vq_AgentApi_Session_s* session, long* outCount,
                                  Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    return VQ_RUN_OPERATION(VQ_TC_LOGIN, "Vq_AgentApi_UpdateSession", [&](VqOperationFrame& frame) {
        VqRequestInputs inputs;
        inputs.extraText = extraText;
        // Only the extra text is recorded for this operation, not the client address or the
        // resource.
        VqRecordInputs(frame, inputs);
        VqClearList(outCount, outList);
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (!resourceContext || !session || !outCount || !outList || !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.AgentName(resourceContext);
        request.Resource(*resourceContext);
        request.Session(*session);
        /* No profiling flag in this request. */
        request.Header(VQ_REQ_UPDATE_SESSION_SPEC);
        // Must stay after request.Session, which reads the contents cleared here.
        std::memset(session, 0, sizeof *session);
        return request.Exchange(kSessionResults, VqReplyMap().Session(*session), outCount, outList);
    });
}
