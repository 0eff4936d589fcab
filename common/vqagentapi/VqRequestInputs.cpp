/*
 * Writes an operation's caller inputs into the input record of its frame. Character arrays inside
 * records go through SetField, which bounds the read, and plain string pointers go through
 * SetText, which records nothing for null.
 */
#include "VqRequestInputs.h"

#include <string>

#include "VqProtocol.h"

namespace {

/* A caller's field may lack its terminator: it is recorded up to its size. */
template <std::size_t N>
void SetField(VqTracing& record, int item, const char (&field)[N])
{
    // strnlen stops at N, so an array filled to its last byte is not read past its end, and the
    // std::string supplies the terminator that c_str() needs.
    const std::string text(field, strnlen(field, N));
    record.SetData(item, text.c_str());
}

void SetText(VqTracing& record, int item, const char* text)
{
    if (text)
        record.SetData(item, text);
}

} // namespace

void VqRecordInputs(VqOperationFrame& frame, const VqRequestInputs& in)
{
    frame.Inputs([&](VqTracing& record) {
        SetText(record, VQ_TI_EXTRA_TEXT, in.extraText);
        SetText(record, VQ_TI_ADDRESS, in.clientAddress);
        if (in.context) {
            SetField(record, VQ_TI_AGENT_NAME, in.context->agentName);
            // Uses the same item as the client address above, so with both given the item is set
            // twice, the client's value first.
            SetField(record, VQ_TI_ADDRESS, in.context->server);
            SetField(record, VQ_TI_RESOURCE, in.context->resource);
            SetField(record, VQ_TI_ACTION, in.context->action);
        }
        if (in.realm) {
            SetField(record, VQ_TI_DOMAIN_ID, in.realm->domainId);
            SetField(record, VQ_TI_REALM_NAME, in.realm->realmName);
            SetField(record, VQ_TI_REALM_NAME_AGAIN, in.realm->realmName);
        }
        if (in.credentials)
            SetField(record, VQ_TI_USER_NAME, in.credentials->userName);
        SetText(record, VQ_TI_SERVICE_TEXT1, in.serviceText1);
        SetText(record, VQ_TI_SERVICE_TEXT2, in.serviceText2);
    });
}
