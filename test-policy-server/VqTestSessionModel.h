#ifndef VQ_TEST_SESSION_MODEL_H
#define VQ_TEST_SESSION_MODEL_H

#include <string>

#include "VqTestKeyValueFile.h"
#include "VqTestPolicyModel.h"

/* Reads one line of an "authorize" block of a policy file into rule: the
   "authorize" line itself (allow, deny or answer) or one of its keys
   (for-user, for-realm, on-resource, on-action, text1, text2, status).
   false with a message naming the line. */
bool VqTestTakeAuthorizationLine(const VqTestKeyValueLine& line, VqTestAuthorizationRule& rule,
                                 std::string& error);

#endif
