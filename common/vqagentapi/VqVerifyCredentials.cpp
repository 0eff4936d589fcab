/*
 * Asks the server to check a user's credentials and turns its answer into a result code, a numeric
 * code and an attribute list. The single function records its inputs, clears the list outputs,
 * checks, builds the packet and exchanges it. The credentials are required.
 */
#include "VqAgentApiAccess.h"
#include "VqRequest.h"

int Vq_AgentApi_VerifyCredentials(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                  const Vq_AgentApi_ResourceContext_s* context,
                                  const Vq_AgentApi_Realm_s* realm,
                                  const Vq_AgentApi_UserCredentials_s* credentials, long* outCount,
                                  Vq_AgentApi_Attribute_s** outList, const char* extraText,
                                  int32_t* codeOut)
{
    return VQ_RUN_OPERATION(
        VQ_TC_LOGIN, "Vq_AgentApi_VerifyCredentials", [&](VqOperationFrame& frame) {
            VqRecordInputs(frame, {nullptr, clientAddress, context, realm, credentials});
            VqClearList(outCount, outList);
            CVqRequest request(handle);
            if (!request.HasHandle())
                return VQ_RESULT_NO_HANDLE;
            // Only the credentials are tested for null, as they are dereferenced below; context
            // and realm go on to AskedAbout as pointers.
            if (!request.Valid() || !credentials)
                return VQ_RESULT_FAILURE;
            request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
            request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
            request.AskedAbout(context, realm);
            request.Credentials(*credentials);
            request.Profiling();
            request.Header(VQ_REQ_VERIFY_CREDENTIALS);
            // Besides accept and reject, reply code 4 is a result of its own, telling the caller
            // that the password has to be changed. The exchange is the first step to be given
            // codeOut, so an earlier return leaves the caller's value as it was.
            return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                                     {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                                     {VQ_REPLY_CODE_4, VQ_RESULT_CHANGE_PASSWORD}},
                                    VqReplyMap().Number(VQ_ATTR_CODE, codeOut), outCount, outList);
        });
}
