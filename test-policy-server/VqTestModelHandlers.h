#ifndef VQ_TEST_MODEL_HANDLERS_H
#define VQ_TEST_MODEL_HANDLERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "VqTestMessages.h"
#include "VqTestPolicyModel.h"

/* The test policy server's answers from its policy model, one function per
   request code. Each request family keeps its handlers in a file of its
   own (VqTestAccessHandlers.cpp: protection queries; VqTestLoginHandlers.cpp:
   the login family) and lists them once in VqTestModelHandlerFor. */
typedef VqTestReply (*VqTestModelHandler)(CVqTestPolicyModel& model, const VqTestRequest& request);

/* The model's handler of a request code, or null. */
VqTestModelHandler VqTestModelHandlerFor(int code);
/* Whether the model answers code also while it holds nothing (the stores
   and configuration objects: a plain accept would drop what an agent
   stores, or hand it an empty object). */
bool VqTestModelAlwaysAnswers(int code);

/* Helpers for handlers. */
VqTestReplyAttr VqTestTextAttr(int id, const std::string& value);
VqTestReplyAttr VqTestNumberAttr(int id, int32_t value);
/* A request attribute's text, empty when absent. */
std::string VqTestRequestText(const VqTestRequest& request, int id);

/* The session a request names (205) when it is known and has not expired;
   an expired one is ended. */
bool VqTestLiveSession(CVqTestPolicyModel& model, const VqTestRequest& request,
                       VqTestSession& session);
/* A reply of code with no attributes. */
VqTestReply VqTestBareReply(int code);

/* A session's reply attributes: 212, 225, 226, 153, 154, 155, 205, 209. */
std::vector<VqTestReplyAttr> VqTestSessionAttrs(const VqTestSession& session);

/* Protection queries: 9 and 15. */
VqTestReply VqTestAnswerIsProtected(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Management: 7 (VqTestManagementHandlers.cpp). */
VqTestReply VqTestAnswerManagement(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Logins 1 and 22: the user's password checked (a password-change message
   proving the old one changes it), a session issued: 2 with the session's
   attributes and the user's; 3 wrong; 4 marked to change it. */
VqTestReply VqTestAnswerLogin(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Credential check 19: as the login, with a code (212) and no session. */
VqTestReply VqTestAnswerVerifyCredentials(CVqTestPolicyModel& model, const VqTestRequest& request);

/* Sessions after login (VqTestSessionHandlers.cpp): validation 11, the
   session-spec update 20, logout 2. */
VqTestReply VqTestAnswerValidate(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerUpdateSession(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerLogout(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Authorization 10 and 16 from the rules (VqTestAuthorizeHandlers.cpp). */
VqTestReply VqTestAnswerAuthorize(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Audit 5 and the attribute update 6 (VqTestAuditHandlers.cpp). */
VqTestReply VqTestAnswerAudit(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerUpdateAttributes(CVqTestPolicyModel& model, const VqTestRequest& request);
/* Service-token 17 and user 18 validation (VqTestCredentialHandlers.cpp). */
VqTestReply VqTestAnswerCredentialCheck(CVqTestPolicyModel& model, const VqTestRequest& request);

/* Stores and configuration objects (VqTestStoreHandlers.cpp): session
   variables 137 to 139, cookies and tokens 141 to 143, the configuration
   fetch 12, the policy-server configuration 21. */
VqTestReply VqTestAnswerSessionStore(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerTokenStore(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerGetConfig(CVqTestPolicyModel& model, const VqTestRequest& request);
VqTestReply VqTestAnswerPolicyServerConfig(CVqTestPolicyModel& model, const VqTestRequest& request);

#endif
