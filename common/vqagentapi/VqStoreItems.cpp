#include <cstring>

#include "VqStoreItems.h"

void VqAddStoreItems(CVqRequest& request, long count, const Vq_AgentApi_Attribute_s* items,
                     bool withValues)
{
    for (long i = 0; i < count; ++i) {
        const Vq_AgentApi_Attribute_s& item = items[i];
        request.Field(VQ_ATTR_STORE_NAME, item.text, sizeof item.text);
        if (withValues)
            request.Text(VQ_ATTR_STORE_VALUE, item.value ? item.value : "");
        request.Number(VQ_ATTR_STORE_NUMBER, static_cast<int32_t>(static_cast<uint32_t>(item.number3)));
    }
}
