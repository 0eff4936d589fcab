/*
 * Logs a user in by sending credentials, the resource and realm asked about and optional
 * attributes, then fills the session and the output list from the reply. Every entry point ends in
 * Login, where a LoginForm selects request 1 or request 22 and which optional parts go along. The
 * public variants differ in the arguments they expose: LoginEx, LoginAdv and the service login all
 * pass through Vq_AgentApi_Login_Internal, and LoginWithSession calls Login directly with its own
 * form.
 */
#include <cstring>

#include "VqAgentApiAccess.h"
#include "VqRequest.h"

namespace {

const char kLoginName[] = "Vq_AgentApi_Login";

/* What differs between the login body (request 1) and the login that
   carries a session (request 22). */
struct LoginForm {
    int code;
    bool serviceTexts;     /* 139 and 223 */
    bool callerAttributes; /* 253 besides the realm-flagged 240 */
};

// The initialisers follow the field order: code, serviceTexts, callerAttributes. Request 22
// therefore sends neither the service texts nor the 253 attributes.
const LoginForm kLogin = {VQ_REQ_LOGIN, true, true};
const LoginForm kLoginWithSession = {VQ_REQ_LOGIN_WITH_SESSION, false, false};

int Login(VqOperationFrame& frame, const LoginForm& form, Vq_AgentApi_Handle_s* handle,
          const char* clientAddress, const Vq_AgentApi_ResourceContext_s* context,
          const Vq_AgentApi_Realm_s* realm, const char* serviceText1, const char* serviceText2,
          const Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
          const Vq_AgentApi_Attribute_s* attributes, Vq_AgentApi_Session_s* session, long* outCount,
          Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    VqRequestInputs inputs = {extraText, clientAddress, context, realm, credentials};
    // Service texts are recorded only for the form that sends them, so the recorded inputs match
    // the request.
    if (form.serviceTexts) {
        inputs.serviceText1 = serviceText1;
        inputs.serviceText2 = serviceText2;
    }
    VqRecordInputs(frame, inputs);
    CVqRequest request(handle);
    if (!request.HasHandle())
        return VQ_RESULT_NO_HANDLE;
    // Credentials and session are dereferenced below and must not be null. Context and realm are
    // not checked here, and the service login does pass a null realm.
    if (!request.Valid() || !credentials || !session)
        return VQ_RESULT_FAILURE;
    request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
    request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
    request.AskedAbout(context, realm);
    if (form.serviceTexts) {
        request.TextIfNotEmpty(VQ_ATTR_SERVICE_TEXT1, serviceText1);
        request.TextIfNotEmpty(VQ_ATTR_SERVICE_TEXT2, serviceText2);
    }
    // The two tests are independent. With the realm flag set, request 1 carries the attributes
    // twice, under 240 and 253, and request 22 once, under 240; without the flag, request 1 sends
    // them under 253 only and request 22 not at all.
    if (attributeCount > 0 && attributes) {
        if (realm && (realm->realmFlags & VQ_REALM_FLAG_FORWARD) != 0)
            request.CallerAttributes(VQ_ATTR_FORWARDED, attributeCount, attributes);
        if (form.callerAttributes)
            request.CallerAttributes(VQ_ATTR_CALLER, attributeCount, attributes);
    }
    VqClearList(outCount, outList);
    // The session is both input and output: its values must enter the request before the memset
    // below erases them.
    request.Session(*session);
    request.Credentials(*credentials);
    request.Profiling();
    request.Header(form.code);
    // From here on the session holds only what the reply supplies. The exits above leave the
    // caller's session unchanged.
    std::memset(session, 0, sizeof *session);
    // A login has a third mapped outcome besides accept and reject: reply code 4 tells the caller
    // that the password has to be changed.
    return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                             {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                             {VQ_REPLY_CODE_4, VQ_RESULT_CHANGE_PASSWORD}},
                            VqReplyMap().Session(*session), outCount, outList);
}

} // namespace

// Sends request 1 with all its optional parts. The last parameter is unnamed and unused, so
// whatever the wrappers pass as reserved has no effect.
int Vq_AgentApi_Login_Internal(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                               const Vq_AgentApi_ResourceContext_s* context,
                               const Vq_AgentApi_Realm_s* realm, const char* serviceText1,
                               const char* serviceText2,
                               const Vq_AgentApi_UserCredentials_s* credentials,
                               long attributeCount, const Vq_AgentApi_Attribute_s* attributes,
                               Vq_AgentApi_Session_s* session, long* outCount,
                               Vq_AgentApi_Attribute_s** outList, const char* extraText,
                               void* /* reserved */)
{
    return VQ_RUN_OPERATION(VQ_TC_LOGIN, kLoginName, [&](VqOperationFrame& frame) {
        return Login(frame, kLogin, handle, clientAddress, context, realm, serviceText1,
                     serviceText2, credentials, attributeCount, attributes, session, outCount,
                     outList, extraText);
    });
}

// Sends request 22. Attributes given here leave only when the realm carries the forward flag;
// otherwise they are dropped without an error.
int Vq_AgentApi_LoginWithSession(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const Vq_AgentApi_ResourceContext_s* context,
                                 const Vq_AgentApi_Realm_s* realm,
                                 const Vq_AgentApi_UserCredentials_s* credentials,
                                 long attributeCount, const Vq_AgentApi_Attribute_s* attributes,
                                 Vq_AgentApi_Session_s* session, long* outCount,
                                 Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    // Uses the same operation name and trace component as request 1, so the name alone does not
    // tell the two forms apart in a trace.
    return VQ_RUN_OPERATION(VQ_TC_LOGIN, kLoginName, [&](VqOperationFrame& frame) {
        return Login(frame, kLoginWithSession, handle, clientAddress, context, realm, nullptr,
                     nullptr, credentials, attributeCount, attributes, session, outCount, outList,
                     extraText);
    });
}

int Vq_AgentApi_LoginEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                        const Vq_AgentApi_ResourceContext_s* context,
                        const Vq_AgentApi_Realm_s* realm,
                        const Vq_AgentApi_UserCredentials_s* credentials,
                        Vq_AgentApi_Session_s* session, long* outCount,
                        Vq_AgentApi_Attribute_s** outList, const char* extraText, void* reserved)
{
    // The count of 0 with a null list skips the attribute step in Login, and the null service
    // texts are sent as absent.
    return Vq_AgentApi_Login_Internal(handle, clientAddress, context, realm, nullptr, nullptr,
                                      credentials, 0, nullptr, session, outCount, outList,
                                      extraText, reserved);
}

int Vq_AgentApi_Login(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                      const Vq_AgentApi_ResourceContext_s* context,
                      const Vq_AgentApi_Realm_s* realm,
                      const Vq_AgentApi_UserCredentials_s* credentials,
                      Vq_AgentApi_Session_s* session, long* outCount,
                      Vq_AgentApi_Attribute_s** outList)
{
    return Vq_AgentApi_LoginEx(handle, clientAddress, context, realm, credentials, session,
                               outCount, outList, nullptr, nullptr);
}

// The variant that lets a caller add attributes to request 1: they go out under 253, and under 240
// as well when the realm asks for forwarding.
int Vq_AgentApi_LoginAdv(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                         const Vq_AgentApi_ResourceContext_s* context,
                         const Vq_AgentApi_Realm_s* realm,
                         const Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
                         const Vq_AgentApi_Attribute_s* attributes, Vq_AgentApi_Session_s* session,
                         long* outCount, Vq_AgentApi_Attribute_s** outList, const char* extraText,
                         void* reserved)
{
    return Vq_AgentApi_Login_Internal(handle, clientAddress, context, realm, nullptr, nullptr,
                                      credentials, attributeCount, attributes, session, outCount,
                                      outList, extraText, reserved);
}

// Login for a caller that has an agent name and service texts but no resource or realm. It builds
// a context in which only the agent name is set.
int Vq_ServiceApi_Login(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                        const char* serviceText1, const char* serviceText2, const char* agentName,
                        const Vq_AgentApi_UserCredentials_s* credentials,
                        Vq_AgentApi_Session_s* session, long* outCount,
                        Vq_AgentApi_Attribute_s** outList, const char* extraText, void* reserved)
{
    Vq_AgentApi_ResourceContext_s context;
    // Zeroing supplies the terminator of the copied name and keeps the other fields empty. With a
    // null agentName the whole context stays zero.
    std::memset(&context, 0, sizeof context);
    if (agentName) {
        const std::size_t length = strnlen(agentName, sizeof context.agentName);
        // Refuses a name that does not fit instead of cutting it, as a shortened name could denote
        // another agent. For a field of N bytes, N - 1 characters pass and N fail. This exit comes
        // before the operation frame is opened, so the call is not recorded there.
        if (length >= sizeof context.agentName)
            return VQ_RESULT_FAILURE;
        std::memcpy(context.agentName, agentName, length);
    }
    // The null realm means the forwarding test in Login cannot succeed.
    return Vq_AgentApi_Login_Internal(handle, clientAddress, &context, nullptr, serviceText1,
                                      serviceText2, credentials, 0, nullptr, session, outCount,
                                      outList, extraText, reserved);
}
