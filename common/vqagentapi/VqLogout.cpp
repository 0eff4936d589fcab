/*
 * Sends a logout request for one session and turns the reply code into the operation's result. The
 * plain entry point forwards to the extended one without extra text, so both run under the same
 * operation name.
 */
#include "VqAgentApiSession.h"
#include "VqRequest.h"

int Vq_AgentApi_LogoutEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                         const Vq_AgentApi_Session_s* session, const char* extraText, void*)
{
    return VQ_RUN_OPERATION(VQ_TC_LOGOUT, "Vq_AgentApi_Logout", [&](VqOperationFrame& frame) {
        VqRecordInputs(frame, {extraText, clientAddress});
        CVqRequest request(handle);
        // The handle is tested first, so a call lacking both handle and session gives
        // VQ_RESULT_NO_HANDLE.
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (!session || !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        // Text leaves a null out, so the plain logout sends no such attribute.
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.Session(*session);
        // A zero session code is left out of the request instead of being sent as four zero bytes.
        if (session->sessionCode != 0)
            request.Number(VQ_ATTR_CODE, session->sessionCode);
        request.Profiling();
        request.Header(VQ_REQ_LOGOUT);
        /* The session record stays as it is, and the reply's attributes are
           not read. */
        return request.Exchange(
            {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED}, {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}},
            VqReplyMap().SkipAttributes());
    });
}

int Vq_AgentApi_Logout(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                       const Vq_AgentApi_Session_s* session)
{
    return Vq_AgentApi_LogoutEx(handle, clientAddress, session, nullptr, nullptr);
}
