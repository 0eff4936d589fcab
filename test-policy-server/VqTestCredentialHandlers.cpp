#include "VqProtocol.h"
#include "VqTestKeyValueFile.h"
#include "VqTestModelHandlers.h"

/* The user name and password against the users (in the realm asked about,
   when given): 2 when right, 4 when right but marked to change, 3
   otherwise. A user validation (18) of a live session of that user adds
   the session. A user with a password replacement gets it last (133), so
   the agent's password field keeps it. */
VqTestReply VqTestAnswerCredentialCheck(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    const std::string name = VqTestRequestText(request, VQ_ATTR_USER_NAME);
    std::string password = VqTestRequestText(request, VQ_ATTR_PASSWORD);
    VqTestUser user;
    const VqTestCredentialCheck check =
        model.CheckCredentials(name, password, VqTestRequestText(request, VQ_ATTR_REALM_ID), user);
    VqTestWipe(password);
    if (check != VqTestCredentialCheck::Ok && check != VqTestCredentialCheck::MustChange)
        return VqTestBareReply(VQ_REPLY_REJECT);

    VqTestReply reply;
    reply.code = check == VqTestCredentialCheck::Ok ? VQ_REPLY_ACCEPT : VQ_REPLY_CODE_4;
    VqTestSession session;
    if (request.code == VQ_REQ_VALIDATE_USER && VqTestLiveSession(model, request, session) &&
        session.user == name)
        reply.attrs = VqTestSessionAttrs(session);
    if (!user.passwordReplacement.empty())
        reply.attrs.push_back(
            VqTestTextAttr(VQ_ATTR_PASSWORD_REPLACEMENT, user.passwordReplacement));
    return reply;
}
