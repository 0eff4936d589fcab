/*
 * Passes caller-defined payloads to the servers in two ways. The tunnel calls wrap the payload in
 * an attribute request with address, resource and text fields, and return the reply as an
 * attribute list. Transact sends bare bytes behind a code and a length, and writes the reply over
 * the caller's buffer and length. Both check the handle before the other arguments, so a missing
 * handle has its own result.
 */
#include <cstring>

#include "VqAgentAPI.h"
#include "VqBufferSizeLimits.h"
#include "VqCEdge.h"
#include "VqRequest.h"

namespace {

const char kTunnelName[] = "Vq_AgentApi_Tunnel";

/* The transact buffer: the body's code byte and length around the bytes. */
constexpr long kTransactFrame = 5;

int tunnel(VqOperationFrame& frame, Vq_AgentApi_Handle_s* handle, int reserved,
           const char* clientAddress, const char* extraText,
           const Vq_AgentApi_ResourceContext_s* context, const Vq_AgentApi_TunnelRequest_s* tunnel,
           long* count, Vq_AgentApi_Attribute_s** list)
{
    VqRequestInputs inputs;
    inputs.extraText = extraText;
    inputs.clientAddress = clientAddress;
    inputs.context = context;
    VqRecordInputs(frame, inputs);
    if (count)
        *count = 0;
    if (list)
        *list = nullptr;
    CVqRequest request(handle);
    if (!request.HasHandle())
        return VQ_RESULT_NO_HANDLE;
    if (!tunnel || !count || !list)
        return VQ_RESULT_FAILURE;
    // Asks for the limit only after HasHandle has succeeded, because the call takes the handle
    // itself. It gets the address of the local copy of reserved, so the caller's value can't
    // change.
    const long allowed = Vq_AgentApi_GetAllowedTunnelBufSize(handle, &reserved);
    // An empty payload may have a null pointer: length 0 with null passes this test, length 5 with
    // null fails.
    if (tunnel->payloadLength < 0 || tunnel->payloadLength > allowed ||
        (tunnel->payloadLength > 0 && !tunnel->payload) || !request.Valid())
        return VQ_RESULT_FAILURE;
    request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
    request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
    // The context is optional; without one the request has neither agent name nor resource.
    if (context) {
        request.AgentName(context);
        request.Resource(*context);
    }
    request.Field(VQ_ATTR_TUNNEL_TEXT_A, tunnel->requestTextA, sizeof tunnel->requestTextA);
    request.Field(VQ_ATTR_TUNNEL_TEXT_B, tunnel->requestTextB, sizeof tunnel->requestTextB);
    request.Field(VQ_ATTR_TUNNEL_TEXT_C, tunnel->requestTextC, sizeof tunnel->requestTextC);
    // A payload that can't be added ends the call here, so no request goes out without it.
    if (!request.Packet().SetReqAttr(VQ_ATTR_TUNNEL_PAYLOAD, tunnel->payload,
                                     static_cast<int>(tunnel->payloadLength)))
        return VQ_RESULT_FAILURE;
    request.Profiling();
    request.Header(VQ_REQ_TUNNEL);
    return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                             {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}},
                            VqReplyMap(), count, list);
}

int transact(Vq_AgentApi_Handle_s* handle, int* length, void* buffer)
{
    VqHandlePin pin(handle);
    if (!pin)
        return VQ_RESULT_NO_HANDLE;
    if (!length || *length < 0 || *length > kVqMaxTransactBufSize || (*length > 0 && !buffer))
        return VQ_RESULT_FAILURE;
    // For a *length of 100 this asks for 105 bytes: 1 for the code, 4 for the length and 100 for
    // the data.
    CVqTliBuffer body(CVqTliBuffer::kMaxAllowedSize, *length + kTransactFrame);
    if (!body.IsValid())
        return VQ_RESULT_FAILURE;
    // The direction decides whether Serialize writes or reads, so it has to be set before the
    // first field and switched before the reply is taken from the same body.
    body.SetDirection(CVqSerializable::DIR_WRITE);
    char code = static_cast<char>(VQ_REQ_TRANSACT);
    if (!body.Serialize(code) || !body.Serialize(*length, static_cast<const void*>(buffer), true))
        return VQ_RESULT_FAILURE;
    // A nonzero result means there is no reply to read; it goes to the caller unchanged.
    const int sent = VqSendToServers(*handle, body);
    if (sent != 0) {
        body.ZeroFill();
        return sent;
    }
    body.SetDirection(CVqSerializable::DIR_READ);
    char replyCode = 0;
    int replyLength = 0;
    void* reply = nullptr;
    if (!body.Serialize(replyCode) || !body.Serialize(replyLength, reply, true)) {
        body.ZeroFill();
        return VQ_RESULT_FAILURE;
    }
    *length = replyLength;
    int result = VQ_RESULT_FAILURE;
    if (replyLength >= 0 && replyLength <= kVqMaxTransactBufSize) {
        if (replyLength > 0)
            std::memcpy(buffer, reply, static_cast<std::size_t>(replyLength));
        // Only the accept code gives acceptance; whatever else the server answers counts as a
        // rejection.
        result = replyCode == VQ_REPLY_ACCEPT ? VQ_RESULT_ACCEPTED : VQ_RESULT_REJECTED;
    }
    // Each way out after the send zero-fills the body, which has held the caller's data or the
    // reply. Here it must follow the memcpy, since reply was obtained from the body.
    body.ZeroFill();
    return result;
}

} // namespace

int Vq_AgentApi_TunnelEx(Vq_AgentApi_Handle_s* handle, int reserved, char* clientAddress,
                         char* extraText, Vq_AgentApi_ResourceContext_s* context,
                         Vq_AgentApi_TunnelRequest_s* request, long* count,
                         Vq_AgentApi_Attribute_s** list, void*)
{
    return VQ_RUN_OPERATION(VQ_TC_TUNNEL, kTunnelName, [&](VqOperationFrame& frame) {
        return tunnel(frame, handle, reserved, clientAddress, extraText, context, request, count,
                      list);
    });
}

int Vq_AgentApi_Tunnel(Vq_AgentApi_Handle_s* handle, int reserved, char* clientAddress,
                       char* extraText, Vq_AgentApi_ResourceContext_s* context,
                       Vq_AgentApi_TunnelRequest_s* request, long* count,
                       Vq_AgentApi_Attribute_s** list)
{
    // Runs under the same trace name as the Ex form, whose unnamed last argument is ignored.
    return Vq_AgentApi_TunnelEx(handle, reserved, clientAddress, extraText, context, request,
                                count, list, nullptr);
}

int Vq_AgentApi_Transact(Vq_AgentApi_Handle_s* handle, void*, int* length, void* buffer)
{
    // Unlike the tunnel calls, this one has no operation frame, so its inputs are not recorded.
    return VqAtCEdge(VQ_RESULT_FAILURE, [&] { return transact(handle, length, buffer); });
}
