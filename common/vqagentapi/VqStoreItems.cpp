/*
 * Writes the items of a store request into it and turns the reply code into the caller's result.
 */
#include "VqStoreItems.h"

namespace {

/* The store requests' answer to reply code 5. */
const int kReplyCode5Result = 4;

} // namespace

void VqAddStoreItems(CVqRequest& request, long count, const Vq_AgentApi_Attribute_s* items,
                     bool withValues)
{
    for (long i = 0; i < count; ++i) {
        const Vq_AgentApi_Attribute_s& item = items[i];
        request.Field(VQ_ATTR_STORE_NAME, item.text, sizeof item.text - 1);
        // A null value goes out as empty text, so every item keeps the same three fields.
        if (withValues)
            request.Text(VQ_ATTR_STORE_VALUE, item.value ? item.value : "");
        // Converting through unsigned keeps just the low 32 bits: 4294967297 is sent as 1.
        request.Number(VQ_ATTR_STORE_NUMBER,
                       static_cast<int32_t>(static_cast<uint32_t>(item.number3)));
    }
}

int VqExchangeStore(CVqRequest& request, long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    VqReplyMap fields;
    if (!outCount || !outList)
        fields.SkipAttributes();
    return request.Exchange({{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED},
                             {VQ_REPLY_REJECT, VQ_RESULT_REJECTED},
                             {VQ_REPLY_CODE_5, kReplyCode5Result}},
                            fields, outCount, outList);
}
