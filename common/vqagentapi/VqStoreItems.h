#ifndef VQ_STORE_ITEMS_H
#define VQ_STORE_ITEMS_H

#include "VqAgentApiHelpers.h"
#include "VqRequest.h"

/* The items of the store requests, in array order: 140 the name (text up
   to its NUL), 141 the value when withValues (up to its first NUL; empty
   for a null value), 142 the low 32 bits of number3. A count of 0 or below
   adds nothing. */
void VqAddStoreItems(CVqRequest& request, long count, const Vq_AgentApi_Attribute_s* items,
                     bool withValues);

/* Null items with a positive count cannot be sent. */
inline bool VqStoreItemsPresent(long count, const Vq_AgentApi_Attribute_s* items)
{
    return count <= 0 || items != nullptr;
}

/* The reply codes of the store requests and their results. */
#define VQ_STORE_RESULTS \
    { {VQ_REPLY_ACCEPT, 1}, {VQ_REPLY_REJECT, 2}, {VQ_REPLY_CODE_5, 4} }

#endif
