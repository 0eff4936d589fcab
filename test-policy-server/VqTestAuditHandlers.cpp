#include "VqProtocol.h"
#include "VqTestModelHandlers.h"

/* Every audit request is kept (and logged); a live session answers 2 with
   its refreshed attributes, any other 3. */
VqTestReply VqTestAnswerAudit(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestAuditRecord record;
    record.sessionId = VqTestRequestText(request, VQ_ATTR_SESSION_ID);
    record.agent = VqTestRequestText(request, VQ_ATTR_AGENT_NAME);
    record.server = VqTestRequestText(request, VQ_ATTR_SERVER);
    record.resource = VqTestRequestText(request, VQ_ATTR_RESOURCE);
    record.action = VqTestRequestText(request, VQ_ATTR_ACTION);
    record.domainId = VqTestRequestText(request, VQ_ATTR_DOMAIN_ID);
    record.realmId = VqTestRequestText(request, VQ_ATTR_REALM_ID);
    VqTestSession session;
    const bool live = VqTestLiveSession(model, request, session) &&
                      model.TouchSession(session.id, nullptr, session);
    if (live)
        record.user = session.user;
    model.Audit(record);
    if (!live)
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply;
    reply.attrs = VqTestSessionAttrs(session);
    return reply;
}

/* The session user's attributes named by the request's 157 attributes: a
   user attribute "NAME=VALUE" of id N answers the name NAME as reply
   attribute N with NAME in its text field and VALUE as its value; unknown
   names are left out. The reply leads with the session code. No live
   session: 3. */
VqTestReply VqTestAnswerUpdateAttributes(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestSession session;
    VqTestUser user;
    if (!VqTestLiveSession(model, request, session) || !model.FindUser(session.user, user))
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply;
    reply.attrs.push_back(VqTestNumberAttr(VQ_ATTR_CODE, session.code));
    for (const VqTestRequestAttr& asked : request.attrs) {
        if (asked.id != VQ_ATTR_ATTRIBUTE_NAME)
            continue;
        const std::string prefix = asked.value + "=";
        for (const VqTestUserAttribute& attribute : user.attributes) {
            if (attribute.value.compare(0, prefix.size(), prefix) != 0)
                continue;
            VqTestReplyAttr answer =
                VqTestTextAttr(attribute.id, attribute.value.substr(prefix.size()));
            answer.text = asked.value;
            reply.attrs.push_back(answer);
        }
    }
    return reply;
}
