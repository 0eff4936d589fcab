#include <cstring>
#include <new>

#include "VqAgentApiAuthorize.h"
#include "VqBigEndian.h"
#include "VqRequest.h"

namespace {

const char kAuthorizeName[] = "Vq_AgentApi_Authorize";
const char kAuthorizeDlpName[] = "Vq_AgentApi_AuthorizeDLP";

/* The largest service attribute id that goes out. */
constexpr long kLastServiceAttributeId = 22;

void Release(char** text)
{
    delete[] * text;
    *text = nullptr;
}

/* Puts the caller's in/out text into the request as id, then takes it
   over: once in the packet it is released and the variable nulled. */
void SendAndRelease(CVqRequest& request, int id, char** text)
{
    if (*text == nullptr)
        return;
    request.Text(id, *text);
    Release(text);
}

/* Service attributes in array order up to the null pointer; those with a
   larger id are skipped, and so is one whose value is missing. */
void SendServiceAttributes(CVqRequest& request, Vq_ServiceApi_Attribute_s* const* attributes)
{
    for (Vq_ServiceApi_Attribute_s* const* at = attributes; at && *at; ++at) {
        const Vq_ServiceApi_Attribute_s& attr = **at;
        const int length = static_cast<int>(static_cast<uint32_t>(attr.length));
        if (attr.id > kLastServiceAttributeId || (attr.value == nullptr && length != 0))
            continue;
        request.Bytes(static_cast<int>(attr.id), attr.value, length);
    }
}

/* A reply in/out text replaces the caller's variable: the old text is
   released, an empty value leaves null, any other becomes a new[] text of
   value length + 1 bytes, cut at a NUL inside the value. */
VqReplyMap::Outcome TakeInOutText(const VqAgentTli_RespAttr_s& attr, void* context)
{
    char** text = static_cast<char**>(context);
    Release(text);
    if (attr.valueLength <= 0 || attr.value == nullptr)
        return VqReplyMap::Taken;
    const std::size_t length = static_cast<std::size_t>(attr.valueLength);
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy)
        return VqReplyMap::Unreadable;
    std::strncpy(copy, static_cast<const char*>(attr.value), length);
    copy[length] = '\0';
    *text = copy;
    return VqReplyMap::Taken;
}

/* A non-zero status attribute clears the status flag. */
VqReplyMap::Outcome TakeStatus(const VqAgentTli_RespAttr_s& attr, void* context)
{
    if (attr.valueLength < 4 || attr.value == nullptr)
        return VqReplyMap::Unreadable;
    if (VqGetBigEndian(static_cast<const unsigned char*>(attr.value), 4) != 0)
        *static_cast<bool*>(context) = false;
    return VqReplyMap::Taken;
}

} // namespace

int VqAuthorize(int code, Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                const Vq_AgentApi_ResourceContext_s* context, const Vq_AgentApi_Realm_s* realm,
                Vq_AgentApi_Session_s* session, long* outCount, Vq_AgentApi_Attribute_s** outList,
                Vq_ServiceApi_Attribute_s* const* serviceAttributes, const char* extraText,
                char** inOutText1, char** inOutText2, bool* statusFlag)
{
    const char* name = code == VQ_REQ_AUTHORIZE_DLP ? kAuthorizeDlpName : kAuthorizeName;
    return VQ_RUN_OPERATION(VQ_TC_AUTHORIZE, name, [&](VqOperationFrame& frame) {
        VqRecordInputs(frame, {extraText, clientAddress, context, realm});
        if (statusFlag)
            *statusFlag = !(inOutText2 && *inOutText2 && **inOutText2 != '\0');
        VqClearList(outCount, outList);
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (!context || !session || !outCount || !outList || !inOutText1 || !inOutText2 ||
            !statusFlag || !request.Valid())
            return VQ_RESULT_FAILURE;

        if (session->sessionCode != 0)
            request.Number(VQ_ATTR_CODE, session->sessionCode);
        request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.AskedAbout(context, realm);
        request.Session(*session);
        SendServiceAttributes(request, serviceAttributes);
        SendAndRelease(request, VQ_ATTR_IN_OUT_TEXT1, inOutText1);
        SendAndRelease(request, VQ_ATTR_IN_OUT_TEXT2, inOutText2);
        request.Profiling();
        request.Header(code);
        std::memset(session, 0, sizeof *session);

        VqReplyMap fields;
        fields.Session(*session)
            .Call(VQ_ATTR_IN_OUT_TEXT1, TakeInOutText, inOutText1)
            .Call(VQ_ATTR_IN_OUT_TEXT2, TakeInOutText, inOutText2);
        if (code == VQ_REQ_AUTHORIZE)
            fields.Call(VQ_ATTR_STATUS, TakeStatus, statusFlag);
        int result = request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                                       {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                                       {VQ_REPLY_CODE_5, VQ_RESULT_TEXTS_RETURNED}},
                                      fields, outCount, outList);
        if (result == VQ_RESULT_TEXTS_RETURNED && request.ReplyHeader().attributeCount > 0) {
            /* The server's texts are the answer: they stay the caller's,
               and nothing else is handed back. */
            *statusFlag = false;
            Vq_AgentApi_FreeAttributes(*outCount, *outList);
            VqClearList(outCount, outList);
            return result;
        }
        Release(inOutText1);
        Release(inOutText2);
        return result == VQ_RESULT_TEXTS_RETURNED ? VQ_RESULT_FAILURE : result;
    });
}
