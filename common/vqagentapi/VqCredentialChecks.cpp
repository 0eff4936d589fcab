/*
 * Carries out the two login checks, one for a service token and one for a user. Each builds a
 * request from the caller's structures, exchanges it with the server and maps the kind of reply to
 * a result code. Credentials and session are both input and output, so the order counts: the
 * session goes into the request before it is zeroed, and the reply map is set up before Exchange.
 * The two calls differ in what they send, in whether the session is filled from the reply and in
 * how they rate VQ_REPLY_CODE_4.
 */
#include <cstring>

#include "VqAgentApiSession.h"
#include "VqRequest.h"

namespace {

/* The reply's password replacement: the credentials' whole password field
   is cleared before each reply attribute, so the field holds the
   replacement only when it came last. */
VqReplyMap& PasswordReplacement(VqReplyMap& fields, Vq_AgentApi_UserCredentials_s& credentials)
{
    return fields.ClearBeforeEach(credentials.password, sizeof credentials.password)
        .Text(VQ_ATTR_PASSWORD_REPLACEMENT, credentials.password, sizeof credentials.password);
}

} // namespace

int Vq_AgentApi_ValidateServiceToken(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                     const Vq_AgentApi_ResourceContext_s* resourceContext,
                                     const Vq_AgentApi_Realm_s* realm,
                                     Vq_AgentApi_UserCredentials_s* credentials,
                                     Vq_AgentApi_Session_s* session, long* outCount,
                                     Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    return VQ_RUN_OPERATION(
        VQ_TC_LOGIN, "Vq_AgentApi_ValidateServiceToken", [&](VqOperationFrame& frame) {
            /* The extra text is traced, never sent. */
            VqRecordInputs(frame, {extraText, clientAddress, resourceContext, realm, credentials});
            // Runs ahead of the argument checks, so early returns also leave the caller's list
            // cleared; it therefore has to cope with a null outCount or outList.
            VqClearList(outCount, outList);
            CVqRequest request(handle);
            // Tested before the other arguments, so a missing handle gives VQ_RESULT_NO_HANDLE
            // even when credentials or session are null too.
            if (!request.HasHandle())
                return VQ_RESULT_NO_HANDLE;
            if (!credentials || !session || !outCount || !outList || !request.Valid())
                return VQ_RESULT_FAILURE;
            request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
            request.AskedAbout(resourceContext, realm);
            request.Session(*session);
            request.Number(VQ_ATTR_CODE, credentials->credentialCode);
            // An empty user name, and likewise an empty password below, is left out of the request
            // rather than sent as an empty attribute.
            if (credentials->userName[0] != '\0')
                request.Field(VQ_ATTR_USER_NAME, credentials->userName,
                              sizeof credentials->userName);
            if (credentials->password[0] != '\0')
                request.Field(VQ_ATTR_PASSWORD, credentials->password,
                              sizeof credentials->password);
            request.Profiling();
            request.Header(VQ_REQ_VALIDATE_SERVICE_TOKEN);
            // From here on the caller's session is gone whatever the outcome, so a caller that
            // wants to retry with it must keep a copy. It must not move above request.Session,
            // which reads the same structure.
            std::memset(session, 0, sizeof *session);
            /* The session is not filled from the reply: its attributes are
               listed with the rest, and the list is handed over even empty. */
            VqReplyMap fields;
            PasswordReplacement(fields, *credentials).KeepEmptyList();
            // VQ_REPLY_CODE_4 counts as a failure here, while Vq_AgentApi_ValidateUser reports the
            // same reply as a rejection.
            return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                                     {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                                     {VQ_REPLY_CODE_4, VQ_RESULT_FAILURE}},
                                    fields, outCount, outList);
        });
}

int Vq_AgentApi_ValidateUser(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                             const Vq_AgentApi_ResourceContext_s* resourceContext,
                             const Vq_AgentApi_Realm_s* realm,
                             Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
                             const Vq_AgentApi_Attribute_s* attributes,
                             Vq_AgentApi_Session_s* session, long* outCount,
                             Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    return VQ_RUN_OPERATION(VQ_TC_LOGIN, "Vq_AgentApi_ValidateUser", [&](VqOperationFrame& frame) {
        VqRecordInputs(frame, {extraText, clientAddress, resourceContext, realm, credentials});
        VqClearList(outCount, outList);
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (!credentials || !session || !outCount || !outList || !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        request.AskedAbout(resourceContext, realm);
        // Without a realm, or with the forward flag unset, the caller's attributes are ignored and
        // no error is reported.
        if (realm && (realm->realmFlags & VQ_REALM_FLAG_FORWARD) != 0)
            request.CallerAttributes(VQ_ATTR_FORWARDED, attributeCount, attributes);
        request.Session(*session);
        // Unlike in the service token call, the extra text is sent to the server here.
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.Credentials(*credentials);
        request.Profiling();
        request.Header(VQ_REQ_VALIDATE_USER);
        std::memset(session, 0, sizeof *session);
        VqReplyMap fields;
        // The session was zeroed just above, so what it holds after the exchange comes from the
        // reply and not from the caller's input.
        PasswordReplacement(fields, *credentials).Session(*session);
        return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                                 {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                                 {VQ_REPLY_CODE_4, VQ_RESULT_REJECTED}},
                                fields, outCount, outList);
    });
}
