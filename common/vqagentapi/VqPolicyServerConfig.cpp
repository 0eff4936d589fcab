/*
 * Asks the policy server for its configuration entries and hands them to the caller as an
 * attribute list. The request goes through CVqRequest step by step instead of through Exchange, so
 * that a failed send can be traced. The reply's attributes are all listed first and then filtered
 * down to the configuration ones.
 */
#include "VqAgentApiConfig.h"
#include "VqRequest.h"

namespace {

const char kOperationName[] = "Vq_AgentApi_GetPolicyServerConfig";

/* Keeps only the entries with id, in order, releasing the others; a list
   left empty is released. */
void keepOnly(int64_t id, long* count, Vq_AgentApi_Attribute_s** list)
{
    Vq_AgentApi_Attribute_s* entries = *list;
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        if (entries[i].id == id) {
            // The entry moves down with its value pointer. As kept is at most i, no unread entry
            // is overwritten: if entries 1 and 3 of four match, they end in slots 0 and 1.
            entries[kept++] = entries[i];
            continue;
        }
        delete[] entries[i].value;
    }
    // Slots past the kept ones still hold pointers that were released or moved down; clearing them
    // leaves each kept value with one owner.
    for (long i = kept; i < *count; ++i)
        entries[i].value = nullptr;
    *count = kept;
    if (kept == 0 && entries) {
        delete[] entries;
        *list = nullptr;
    }
}

int askPolicyServerConfig(VqOperationFrame& frame, Vq_AgentApi_Handle_s* handle,
                          const char* clientAddress, int selector, long* count,
                          Vq_AgentApi_Attribute_s** list)
{
    VqRequestInputs inputs;
    inputs.clientAddress = clientAddress;
    VqRecordInputs(frame, inputs);
    // Both outputs are needed; once they are cleared, the failures below leave the caller with an
    // empty list.
    if (!count || !list)
        return VQ_RESULT_FAILURE;
    *count = 0;
    *list = nullptr;
    CVqRequest request(handle);
    if (!request.HasHandle())
        return VQ_RESULT_NO_HANDLE;
    if (!request.Valid())
        return VQ_RESULT_FAILURE;
    request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
    request.Number(VQ_ATTR_POLICY_SERVER_SELECTOR, selector);
    request.Header(VQ_REQ_POLICY_SERVER_CONFIG);
    const int sent = request.Send();
    if (sent != 0) {
        VQ_TRACE_MSG(VQ_TC_INIT, kOperationName,
                     sent == VQ_RESULT_TIMEOUT ? "Timed out processing request."
                                               : "Failed processing request.");
        return sent;
    }
    if (!request.ReadReplyHeader())
        return VQ_RESULT_FAILURE;
    const VqAgentTli_Hdr_s& header = request.ReplyHeader();
    if (header.code != VQ_REPLY_ACCEPT && header.code != VQ_REPLY_REJECT)
        return VQ_RESULT_FAILURE;
    // The empty map claims no attribute, so all of them go to the list.
    if (VqReadReplyAttributes(request.Packet(), static_cast<long>(header.attributeCount),
                              VqReplyMap(), count, list) != 0)
        return VQ_RESULT_FAILURE;
    keepOnly(VQ_ATTR_POLICY_SERVER_CONFIG, count, list);
    // A rejected request also delivers its filtered list, so the caller owns entries with either
    // result.
    return header.code == VQ_REPLY_ACCEPT ? VQ_RESULT_ACCEPTED : VQ_RESULT_REJECTED;
}

} // namespace

int Vq_AgentApi_GetPolicyServerConfig(Vq_AgentApi_Handle_s* handle, char* clientAddress,
                                      int selector, long* count, Vq_AgentApi_Attribute_s** list)
{
    return VQ_RUN_OPERATION(VQ_TC_POLICY_SERVER_CONFIG, kOperationName, [&](VqOperationFrame& frame) {
        return askPolicyServerConfig(frame, handle, clientAddress, selector, count, list);
    });
}
