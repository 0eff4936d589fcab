/*
 * Answers logins and credential verifications from the policy model. Both go through Check, which
 * also handles a password field that carries a password-change message, and Refused, which turns a
 * failed check into the reply code. After that a login adds session attributes, while a
 * verification adds a code attribute and touches no session; both end with the user's own
 * attributes.
 */
#include <cstring>

#include "VqPasswordMsg.h"
#include "VqProtocol.h"
#include "VqSecureZero.h"
#include "VqTestKeyValueFile.h"
#include "VqTestModelHandlers.h"

namespace {

/* The fields of a password-change message in a login's password. */
struct PasswordChange {
    bool present = false;
    std::string oldPassword;
    std::string newPassword;
    // Wiping in the destructor covers every way out of Check.
    ~PasswordChange()
    {
        VqTestWipe(oldPassword);
        VqTestWipe(newPassword);
    }
};

// Yields an empty string when the message lacks the field. The buffer is zeroed and one byte
// longer than the size given to the reader, so the text is terminated even at full length.
std::string MessageField(CVqPasswordMsgReader& reader, VqPasswordMsg_Field_t id)
{
    char value[VQ_PASSWORD_MSG_MAX_SIZE + 1];
    std::memset(value, 0, sizeof value);
    std::string text;
    if (reader.GetArg(id, value, VQ_PASSWORD_MSG_MAX_SIZE))
        text = value;
    VqSecureZero(value, sizeof value);
    return text;
}

/* Read with the library's own reader: a password that is no message is a
   plain password. */
void ReadPasswordChange(const std::string& password, PasswordChange& change)
{
    // On an empty password, a text the reader rejects or a message of another type, present stays
    // false and Check treats the password as a plain one.
    CVqPasswordMsgReader reader;
    if (password.empty() || !reader.SetMsg(password.c_str()) ||
        reader.MessageType() != VqPasswordMsg_PasswordChange)
        return;
    change.present = true;
    change.oldPassword = MessageField(reader, VqPasswordMsg_OldPassword);
    change.newPassword = MessageField(reader, VqPasswordMsg_NewPassword);
}

/* Checks a request's credentials; a password change that proves the old
   password stores the new one first. */
VqTestCredentialCheck Check(CVqTestPolicyModel& model, const VqTestRequest& request,
                            VqTestUser& user)
{
    const std::string name = VqTestRequestText(request, VQ_ATTR_USER_NAME);
    std::string password = VqTestRequestText(request, VQ_ATTR_PASSWORD);
    const std::string realmId = VqTestRequestText(request, VQ_ATTR_REALM_ID);
    PasswordChange change;
    ReadPasswordChange(password, change);
    VqTestCredentialCheck result;
    if (change.present) {
        // The old password must pass before anything is stored. A stored new password turns
        // MustChange into Ok, so the login goes through; if the new one is empty or SetPassword
        // returns false, the first result stands and MustChange still gives code 4.
        result = model.CheckCredentials(name, change.oldPassword, realmId, user);
        if ((result == VqTestCredentialCheck::Ok || result == VqTestCredentialCheck::MustChange) &&
            !change.newPassword.empty() && model.SetPassword(name, change.newPassword))
            result = VqTestCredentialCheck::Ok;
    } else {
        result = model.CheckCredentials(name, password, realmId, user);
    }
    // For a change message this string holds the old and the new password, so it is wiped as well
    // as the extracted fields.
    VqTestWipe(password);
    return result;
}

/* 3 for unknown users and wrong passwords, 4 for a password to change. */
bool Refused(VqTestCredentialCheck check, VqTestReply& reply)
{
    if (check == VqTestCredentialCheck::Ok)
        return false;
    reply.code = check == VqTestCredentialCheck::MustChange ? VQ_REPLY_CODE_4 : VQ_REPLY_REJECT;
    return true;
}

void AddUserAttributes(const VqTestUser& user, VqTestReply& reply)
{
    for (const VqTestUserAttribute& attribute : user.attributes)
        reply.attrs.push_back(VqTestTextAttr(attribute.id, attribute.value));
}

} // namespace

VqTestReply VqTestAnswerLogin(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestReply reply;
    VqTestUser user;
    if (Refused(Check(model, request, user), reply))
        return reply;
    VqTestSession session;
    // A new session is issued when the request is of another kind, the given id finds none, or the
    // session found belongs to a different user. The order of the tests matters: FindSession fills
    // session before its user is compared.
    const std::string given = VqTestRequestText(request, VQ_ATTR_SESSION_ID);
    /* A login with a session keeps the user's own session. */
    if (request.code != VQ_REQ_LOGIN_WITH_SESSION || !model.FindSession(given, session) ||
        session.user != user.name)
        session = model.IssueSession(user.name, VqTestRequestText(request, VQ_ATTR_REALM_ID));
    reply.attrs = VqTestSessionAttrs(session);
    AddUserAttributes(user, reply);
    return reply;
}

VqTestReply VqTestAnswerVerifyCredentials(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    VqTestReply reply;
    VqTestUser user;
    if (Refused(Check(model, request, user), reply))
        return reply;
    reply.attrs.push_back(VqTestNumberAttr(VQ_ATTR_CODE, 1));
    AddUserAttributes(user, reply);
    return reply;
}
