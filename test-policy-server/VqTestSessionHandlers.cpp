#include "VqProtocol.h"
#include "VqTestKeyValueFile.h"
#include "VqTestModelHandlers.h"

/* A live session whose user the credentials name (and, when a password is
   given, prove) answers 2 with its refreshed attributes; an ended, unknown
   or expired one, or another user, 3. */
VqTestReply VqTestAnswerValidate(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestSession session;
    if (!VqTestLiveSession(model, request, session))
        return VqTestBareReply(VQ_REPLY_REJECT);
    const std::string user = VqTestRequestText(request, VQ_ATTR_USER_NAME);
    if (!user.empty() && user != session.user)
        return VqTestBareReply(VQ_REPLY_REJECT);
    std::string password = VqTestRequestText(request, VQ_ATTR_PASSWORD);
    if (!password.empty()) {
        VqTestUser known;
        const VqTestCredentialCheck check =
            model.CheckCredentials(session.user, password, "", known);
        VqTestWipe(password);
        if (check != VqTestCredentialCheck::Ok && check != VqTestCredentialCheck::MustChange)
            return VqTestBareReply(VQ_REPLY_REJECT);
    }
    if (!model.TouchSession(session.id, nullptr, session))
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply;
    reply.attrs = VqTestSessionAttrs(session);
    return reply;
}

/* A live session gets a spec naming the resource asked for: 2 with the
   session; otherwise 3. */
VqTestReply VqTestAnswerUpdateSession(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestSession session;
    if (!VqTestLiveSession(model, request, session))
        return VqTestBareReply(VQ_REPLY_REJECT);
    const std::string spec = "user=" + session.user + ";realm=" + session.realmId +
                             ";resource=" + VqTestRequestText(request, VQ_ATTR_RESOURCE);
    if (!model.TouchSession(session.id, &spec, session))
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply;
    reply.attrs = VqTestSessionAttrs(session);
    return reply;
}

/* Ends a known session: 2; an unknown one 3. */
VqTestReply VqTestAnswerLogout(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    return VqTestBareReply(model.EndSession(VqTestRequestText(request, VQ_ATTR_SESSION_ID))
                               ? VQ_REPLY_ACCEPT
                               : VQ_REPLY_REJECT);
}
