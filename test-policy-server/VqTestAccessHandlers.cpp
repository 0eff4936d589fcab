/*
 * Tells an agent whether a resource is protected by looking up its server, resource and action in
 * the policy model, and describes the matching domain and realm in the reply.
 */
#include "VqProtocol.h"
#include "VqTestModelHandlers.h"

/* A protected resource answers 2 with its realm (6 from the DLP form when
   a DLP rule applies); any other resource 3. */
VqTestReply VqTestAnswerIsProtected(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestReply reply;
    VqTestProtectedResource found;
    if (!model.FindResource(VqTestRequestText(request, VQ_ATTR_SERVER),
                            VqTestRequestText(request, VQ_ATTR_RESOURCE),
                            VqTestRequestText(request, VQ_ATTR_ACTION), found)) {
        reply.code = VQ_REPLY_REJECT;
        return reply;
    }
    // Both conditions must hold: a DLP resource asked about by another request code still gets
    // VQ_REPLY_ACCEPT, as does a DLP request whose resource has dlp unset.
    reply.code =
        request.code == VQ_REQ_IS_PROTECTED_DLP && found.dlp ? VQ_REPLY_CODE_6 : VQ_REPLY_ACCEPT;
    reply.attrs = {VqTestTextAttr(VQ_ATTR_DOMAIN_ID, found.domainId),
                   VqTestTextAttr(VQ_ATTR_REALM_ID, found.realmId),
                   VqTestTextAttr(VQ_ATTR_REALM_NAME, found.realmName),
                   VqTestTextAttr(VQ_ATTR_REALM_FLAGS, std::to_string(found.realmFlags)),
                   VqTestTextAttr(VQ_ATTR_REALM_TEXT, found.realmText)};
    return reply;
}
