/*
 * Builds and sends two protection queries, a plain one and a DLP one, and turns the reply into a
 * result code and a filled realm. Both go through AskProtection, which takes the request code and
 * the table from reply codes to results as parameters; the shorter entry points only pass a null
 * extra text on. The decrypting variant first turns an encrypted agent name into clear text with
 * the handle's key set, then runs the plain query on its own copy of the context.
 */
#include <cstring>

#include "VqAgentApiAccess.h"
#include "VqAgentKey.h"
#include "VqKeyUpdate.h"
#include "VqRequest.h"
#include "VqSecureZero.h"

namespace {

const char kIsProtectedName[] = "Vq_AgentApi_IsProtected";
const char kIsProtectedDlpName[] = "Vq_AgentApi_IsProtectedDLP";
const char kDecryptName[] = "Vq_AgentApi_IsProtectedDecryptAgentName";

/* Requests 9 and 15: the same attributes and realm, different codes and
   results. */
int AskProtection(VqOperationFrame& frame, Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                  const Vq_AgentApi_ResourceContext_s* context, Vq_AgentApi_Realm_s* realm,
                  const char* extraText, int code, VqResultMap results)
{
    // The inputs go to the frame before any check, so a call that is refused below is recorded as
    // well.
    VqRecordInputs(frame, {extraText, clientAddress, context, realm});
    CVqRequest request(handle);
    if (!request.HasHandle())
        return VQ_RESULT_NO_HANDLE;
    // Both pointers are dereferenced further down, so a null one ends the call here, before the
    // realm is touched.
    if (!context || !realm || !request.Valid())
        return VQ_RESULT_FAILURE;
    request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
    request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
    request.AgentName(context);
    request.Resource(*context);
    request.Profiling();
    request.Header(code);
    // Cleared only after the request is complete: the early exits leave the caller's realm as it
    // was, while a query that is sent starts from zeros and cannot show values of an earlier one.
    std::memset(realm, 0, sizeof *realm);
    return request.Exchange(results, VqReplyMap().Realm(*realm));
}

} // namespace

int Vq_AgentApi_IsProtectedEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                              const Vq_AgentApi_ResourceContext_s* context,
                              Vq_AgentApi_Realm_s* realm, const char* extraText)
{
    return VQ_RUN_OPERATION(VQ_TC_IS_PROTECTED, kIsProtectedName, [&](VqOperationFrame& frame) {
        // This table knows two replies only; VQ_REPLY_CODE_6 has an entry in the DLP query alone.
        return AskProtection(
            frame, handle, clientAddress, context, realm, extraText, VQ_REQ_IS_PROTECTED,
            {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED}, {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}});
    });
}

int Vq_AgentApi_IsProtected(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                            const Vq_AgentApi_ResourceContext_s* context,
                            Vq_AgentApi_Realm_s* realm)
{
    return Vq_AgentApi_IsProtectedEx(handle, clientAddress, context, realm, nullptr);
}

int Vq_AgentApi_IsProtectedDLPEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const Vq_AgentApi_ResourceContext_s* context,
                                 Vq_AgentApi_Realm_s* realm, const char* extraText)
{
    return VQ_RUN_OPERATION(VQ_TC_IS_PROTECTED, kIsProtectedDlpName, [&](VqOperationFrame& frame) {
        return AskProtection(frame, handle, clientAddress, context, realm, extraText,
                             VQ_REQ_IS_PROTECTED_DLP,
                             {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                              {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                              {VQ_REPLY_CODE_6, VQ_RESULT_DLP_RULE}});
    });
}

int Vq_AgentApi_IsProtectedDLP(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                               const Vq_AgentApi_ResourceContext_s* context,
                               Vq_AgentApi_Realm_s* realm)
{
    return Vq_AgentApi_IsProtectedDLPEx(handle, clientAddress, context, realm, nullptr);
}

// Writes clearAgentName only when the query ends accepted or rejected; on other results the buffer
// keeps its old content. The query opens an operation frame of its own inside this one.
int Vq_AgentApi_IsProtectedDecryptAgentName(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                            const Vq_AgentApi_ResourceContext_s* context,
                                            Vq_AgentApi_Realm_s* realm, const char* extraText,
                                            char* clearAgentName, int clearAgentNameSize)
{
    return VQ_RUN_OPERATION(VQ_TC_IS_PROTECTED, kDecryptName, [&](VqOperationFrame&) {
        // A size below 1 has no room for the terminator, and the write at clearAgentNameSize - 1
        // would land in front of the buffer.
        if (!clearAgentName || !context || clearAgentNameSize < 1)
            return VQ_RESULT_MISSING_ARGUMENT;
        /* Pinned across the query, so the key set cannot go away under it. */
        VqHandlePin pin(handle);
        if (!pin || !handle->keys)
            return VQ_RESULT_NO_HANDLE;
        // The result is ignored because decryption goes on with whatever keys the set holds.
        // PerformKeyUpdate repeats the staleness test under its mutex.
        if (handle->keys->AreKeysStale())
            (void)PerformKeyUpdate(handle);
        // The caller's context is const, so the name is replaced in a copy.
        Vq_AgentApi_ResourceContext_s copy;
        std::memcpy(&copy, context, sizeof copy);
        char clearName[sizeof copy.agentName];
        std::memset(clearName, 0, sizeof clearName);
        /* The agent-key string may lack its terminator in the caller's record. */
        copy.agentName[sizeof copy.agentName - 1] = '\0';
        const bool decrypted = handle->keys->Decrypt(copy.agentName, clearName, sizeof clearName,
                                                     VQ_AGENT_KEY_CURRENT) == 1;
        if (!decrypted)
            return VQ_RESULT_FAILURE;
        // clearName is declared with the size of agentName, so the whole field can be copied
        // without a length check.
        std::memcpy(copy.agentName, clearName, sizeof copy.agentName);
        copy.agentName[sizeof copy.agentName - 1] = '\0';
        const int result =
            Vq_AgentApi_IsProtectedEx(handle, clientAddress, &copy, realm, extraText);
        if (result == VQ_RESULT_ACCEPTED || result == VQ_RESULT_REJECTED) {
            // A name that is too long is cut: with a size of 4, "agent1" is copied as "agen" and
            // the terminator then makes it "age".
            std::strncpy(clearAgentName, copy.agentName,
                         static_cast<std::size_t>(clearAgentNameSize));
            clearAgentName[clearAgentNameSize - 1] = '\0';
        }
        VqSecureZero(clearName, sizeof clearName);
        return result;
    });
}
