/*
 * Changes a password by way of an ordinary login. The current password, the new one and an
 * optional text are packed into one message, which takes the place of the password in a copy of
 * the caller's credentials, and Vq_AgentApi_LoginEx sends that copy. The caller's own record is
 * never modified. The buffers made here that hold a password are wiped on leaving their scope, on
 * failure paths as well.
 */
#include <cstring>

#include "VqAgentApiAccess.h"
#include "VqPasswordMsg.h"
#include "VqRequest.h"
#include "VqSecureZero.h"

namespace {

/* Wiped however the scope is left: the message and the credentials that
   carry it hold passwords. */
template <typename T>
struct Wiped {
    // May be a whole array, as with the message buffer, so sizeof covers all its bytes.
    T value;
    // Starting from zero gives text copied in later its terminator, and keeps unset fields of a
    // record at zero.
    Wiped() { std::memset(&value, 0, sizeof value); }
    ~Wiped() { VqSecureZero(&value, sizeof value); }
    // A copy would be a second place holding the password.
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
};

/* The password-change message of the current password, newPassword and
   optionalText into message; false when any of it cannot be written. */
bool WriteMessage(const Vq_AgentApi_UserCredentials_s& credentials, const char* newPassword,
                  const char* optionalText, char (&message)[VQ_PASSWORD_MSG_MAX_SIZE])
{
    /* The caller's field may lack its terminator. */
    Wiped<char[sizeof credentials.password]> current;
    // Copies at most one byte less than the field, so the last byte of the zeroed buffer stays 0
    // even when the password fills the field.
    std::memcpy(current.value, credentials.password,
                strnlen(credentials.password, sizeof credentials.password - 1));
    CVqPasswordMsgWriter writer;
    writer.Start(VqPasswordMsg_PasswordChange);
    if (!writer.AddParm(VqPasswordMsg_OldPassword, current.value))
        return false;
    // Null means the part is left out of the message, which is not the same as an empty text.
    if (newPassword && !writer.AddParm(VqPasswordMsg_NewPassword, newPassword))
        return false;
    if (optionalText && !writer.AddParm(VqPasswordMsg_OptionalText, optionalText))
        return false;
    // Fails when the message does not fit, and then no login is attempted.
    return writer.WriteMessage(message, sizeof message);
}

} // namespace

int Vq_AgentApi_ChangePasswordEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const char* newPassword, const char* optionalText,
                                 const Vq_AgentApi_ResourceContext_s* context,
                                 const Vq_AgentApi_Realm_s* realm,
                                 const Vq_AgentApi_UserCredentials_s* credentials,
                                 Vq_AgentApi_Session_s* session, long* outCount,
                                 Vq_AgentApi_Attribute_s** outList, const char* extraText,
                                 void* reserved)
{
    return VQ_RUN_OPERATION(
        VQ_TC_CHANGE_PASSWORD, "Vq_AgentApi_ChangePassword", [&](VqOperationFrame& frame) {
            VqRecordInputs(frame, {extraText, clientAddress, context, realm, credentials});
            /* The login body answers for a missing handle first. */
            if (!credentials)
                return Vq_AgentApi_LoginEx(handle, clientAddress, context, realm, nullptr, session,
                                           outCount, outList, extraText, reserved);
            Wiped<char[VQ_PASSWORD_MSG_MAX_SIZE]> message;
            if (!WriteMessage(*credentials, newPassword, optionalText, message.value))
                return VQ_RESULT_FAILURE;
            Wiped<Vq_AgentApi_UserCredentials_s> copy;
            // Copied field by field: a field added to the credentials later stays zero in the
            // login until it is copied here too.
            copy.value.credentialCode = credentials->credentialCode;
            std::memcpy(copy.value.userName, credentials->userName, sizeof copy.value.userName);
            std::memcpy(copy.value.credentialText1, credentials->credentialText1,
                        sizeof copy.value.credentialText1);
            std::memcpy(copy.value.credentialText2, credentials->credentialText2,
                        sizeof copy.value.credentialText2);
            copy.value.blobLength = credentials->blobLength;
            // Only the pointer is taken over, so the blob remains the caller's and is not wiped
            // here.
            copy.value.blob = credentials->blob;
            // Copies the full message buffer, so the password field must be at least
            // VQ_PASSWORD_MSG_MAX_SIZE bytes.
            std::memcpy(copy.value.password, message.value, sizeof message.value);
            // Both wiped objects live until the login has returned, since it reads the message
            // through the copy.
            return Vq_AgentApi_LoginEx(handle, clientAddress, context, realm, &copy.value, session,
                                       outCount, outList, extraText, reserved);
        });
}

// The form without extraText; its result is that of the Ex form.
int Vq_AgentApi_ChangePassword(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                               const char* newPassword, const char* optionalText,
                               const Vq_AgentApi_ResourceContext_s* context,
                               const Vq_AgentApi_Realm_s* realm,
                               const Vq_AgentApi_UserCredentials_s* credentials,
                               Vq_AgentApi_Session_s* session, long* outCount,
                               Vq_AgentApi_Attribute_s** outList)
{
    return Vq_AgentApi_ChangePasswordEx(handle, clientAddress, newPassword, optionalText, context,
                                        realm, credentials, session, outCount, outList, nullptr,
                                        nullptr);
}
