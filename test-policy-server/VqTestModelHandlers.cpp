/*
 * Maps each request code the policy model can answer to its handler, and gives those handlers
 * their common tools: builders for reply attributes, a reader for request text and a lookup of the
 * session a request names. The policy first asks for the handler, then whether the code is
 * answered even by an empty model. The session lookup also changes the model, because it ends a
 * session it finds expired.
 */
#include "VqTestModelHandlers.h"

#include "VqBigEndian.h"
#include "VqProtocol.h"
#include "VqTestAgentServices.h"

VqTestModelHandler VqTestModelHandlerFor(int code)
{
    // Codes that share a handler reach it with the whole request, so it can tell them apart by
    // request.code. Null for other codes sends the caller on to its configured action.
    switch (code) {
    case VQ_REQ_IS_PROTECTED:
    case VQ_REQ_IS_PROTECTED_DLP:
        return VqTestAnswerIsProtected;
    case VQ_REQ_MANAGEMENT:
        return VqTestAnswerManagement;
    case VQ_REQ_LOGIN:
    case VQ_REQ_LOGIN_WITH_SESSION:
        return VqTestAnswerLogin;
    case VQ_REQ_VERIFY_CREDENTIALS:
        return VqTestAnswerVerifyCredentials;
    case VQ_REQ_VALIDATE:
        return VqTestAnswerValidate;
    case VQ_REQ_UPDATE_SESSION_SPEC:
        return VqTestAnswerUpdateSession;
    case VQ_REQ_LOGOUT:
        return VqTestAnswerLogout;
    case VQ_REQ_AUTHORIZE:
    case VQ_REQ_AUTHORIZE_DLP:
        return VqTestAnswerAuthorize;
    case VQ_REQ_AUDIT:
        return VqTestAnswerAudit;
    case VQ_REQ_UPDATE_ATTRIBUTES:
        return VqTestAnswerUpdateAttributes;
    case VQ_REQ_VALIDATE_SERVICE_TOKEN:
    case VQ_REQ_VALIDATE_USER:
        return VqTestAnswerCredentialCheck;
    case VQ_REQ_GET_SESSION_VARIABLES:
    case VQ_REQ_SET_SESSION_VARIABLES:
    case VQ_REQ_DEL_SESSION_VARIABLES:
        return VqTestAnswerSessionStore;
    case VQ_REQ_GET_TOKEN:
    case VQ_REQ_SET_TOKEN:
    case VQ_REQ_DEL_TOKEN:
        return VqTestAnswerTokenStore;
    case VQ_REQ_GET_CONFIG:
        return VqTestAnswerGetConfig;
    case VQ_REQ_POLICY_SERVER_CONFIG:
        return VqTestAnswerPolicyServerConfig;
    case VQ_REQ_TUNNEL:
        return VqTestAnswerTunnel;
    default:
        return nullptr;
    }
}

bool VqTestModelAlwaysAnswers(int code)
{
    // The two ranges rely on the get, set and delete codes being consecutive, 137 to 139 and 141
    // to 143; renumbering them would change what is matched here.
    return (code >= VQ_REQ_GET_SESSION_VARIABLES && code <= VQ_REQ_DEL_SESSION_VARIABLES) ||
           (code >= VQ_REQ_GET_TOKEN && code <= VQ_REQ_DEL_TOKEN) || code == VQ_REQ_GET_CONFIG ||
           code == VQ_REQ_POLICY_SERVER_CONFIG;
}

VqTestReplyAttr VqTestTextAttr(int id, const std::string& value)
{
    VqTestReplyAttr attr;
    attr.id = id;
    attr.value = value;
    return attr;
}

VqTestReplyAttr VqTestNumberAttr(int id, int32_t value)
{
    unsigned char bytes[4];
    // Sent with the high byte first: 7200 becomes 00 00 1c 20. The cast to unsigned keeps the bit
    // pattern of negative numbers, so -1 becomes ff ff ff ff.
    VqPutBigEndian(bytes, static_cast<uint32_t>(value), 4);
    return VqTestTextAttr(id, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string VqTestRequestText(const VqTestRequest& request, int id)
{
    // Absent and empty look the same to the caller; a handler that must tell them apart needs
    // Find.
    const std::string* value = request.Find(id);
    return value ? *value : std::string();
}

std::vector<VqTestReplyAttr> VqTestSessionAttrs(const VqTestSession& session)
{
    return {VqTestNumberAttr(VQ_ATTR_CODE, session.code),
            VqTestNumberAttr(VQ_ATTR_IDLE_TIMEOUT, session.idleTimeout),
            VqTestNumberAttr(VQ_ATTR_MAX_TIMEOUT, session.maxTimeout),
            VqTestNumberAttr(VQ_ATTR_SESSION_VALUE, session.sessionValue),
            VqTestNumberAttr(VQ_ATTR_AUTH_TIME, session.authTime),
            VqTestNumberAttr(VQ_ATTR_LAST_ACCESS_TIME, session.lastAccessTime),
            VqTestTextAttr(VQ_ATTR_SESSION_ID, session.id),
            VqTestTextAttr(VQ_ATTR_SESSION_SPEC, session.spec)};
}

bool VqTestLiveSession(CVqTestPolicyModel& model, const VqTestRequest& request,
                       VqTestSession& session)
{
    // The session is a copy, so changing it does not change the model. A request without a session
    // id looks up the empty id, which IssueSession never hands out.
    if (!model.FindSession(VqTestRequestText(request, VQ_ATTR_SESSION_ID), session))
        return false;
    if (!CVqTestPolicyModel::Expired(session))
        return true;
    // The caller's copy stays filled although the result is false, so it must not be used as a
    // live session.
    model.EndSession(session.id);
    return false;
}

VqTestReply VqTestBareReply(int code)
{
    // The header version stays 0 here; CVqTestPolicy::Answer fills it in from the request.
    VqTestReply reply;
    reply.code = code;
    return reply;
}
