#include "VqTestModelHandlers.h"

#include "VqBigEndian.h"
#include "VqProtocol.h"

VqTestModelHandler VqTestModelHandlerFor(int code)
{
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
    default:
        return nullptr;
    }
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
    VqPutBigEndian(bytes, static_cast<uint32_t>(value), 4);
    return VqTestTextAttr(id, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string VqTestRequestText(const VqTestRequest& request, int id)
{
    const std::string* value = request.Find(id);
    return value ? *value : std::string();
}
