#include "VqProtocol.h"
#include "VqTestModelHandlers.h"

/* The first rule for the session's user, the realm asked about (else the
   session's), the resource and the action decides: allow 2, deny (or no
   rule) 3, answer 5 with the rule's in/out texts; each with the refreshed
   session, since a refusal does not end it, and with a non-zero status
   attribute when the rule says so. No live session: 3 alone. */
VqTestReply VqTestAnswerAuthorize(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestSession session;
    if (!VqTestLiveSession(model, request, session))
        return VqTestBareReply(VQ_REPLY_REJECT);
    std::string realm = VqTestRequestText(request, VQ_ATTR_REALM_ID);
    if (realm.empty())
        realm = session.realmId;
    VqTestAuthorizationRule rule;
    if (!model.Authorize(session.user, realm, VqTestRequestText(request, VQ_ATTR_RESOURCE),
                         VqTestRequestText(request, VQ_ATTR_ACTION), rule))
        rule.decision = VqTestDecision::Deny;
    model.TouchSession(session.id, nullptr, session);

    VqTestReply reply;
    if (rule.decision == VqTestDecision::Deny) {
        reply.code = VQ_REPLY_REJECT;
    } else if (rule.decision == VqTestDecision::Answer) {
        reply.code = VQ_REPLY_CODE_5;
        if (!rule.text1.empty())
            reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_IN_OUT_TEXT1, rule.text1));
        if (!rule.text2.empty())
            reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_IN_OUT_TEXT2, rule.text2));
    }
    if (rule.clearStatus)
        reply.attrs.push_back(VqTestNumberAttr(VQ_ATTR_STATUS, 1));
    for (const VqTestReplyAttr& attr : VqTestSessionAttrs(session))
        reply.attrs.push_back(attr);
    return reply;
}
