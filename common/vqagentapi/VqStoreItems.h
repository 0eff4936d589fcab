#ifndef VQ_STORE_ITEMS_H
#define VQ_STORE_ITEMS_H

#include "VqAgentApiHelpers.h"
#include "VqRequest.h"

/* The items of the store requests, in array order: 140 the name (text up
   to its NUL, at most 63 characters), 141 the value when withValues (up to
   its first NUL; empty for a null value), 142 the low 32 bits of number3.
   A count of 0 or below adds nothing. */
void VqAddStoreItems(CVqRequest& request, long count, const Vq_AgentApi_Attribute_s* items,
                     bool withValues);

/* Null items with a positive count cannot be sent. */
inline bool VqStoreItemsPresent(long count, const Vq_AgentApi_Attribute_s* items)
{
    return count <= 0 || items != nullptr;
}

/* Sends a store request and maps its reply: 2 gives 1, 3 gives 2, 5 gives
   4, any other -1. With outCount and outList every reply attribute is
   listed; without them none is read. */
int VqExchangeStore(CVqRequest& request, long* outCount = nullptr,
                    Vq_AgentApi_Attribute_s** outList = nullptr);

#endif
