#ifndef VQ_LUMIQ_OBJECT_SUPPORT_H
#define VQ_LUMIQ_OBJECT_SUPPORT_H

#include <climits>

#include "CryptoTypes.h"
#include "LumiqPrep.h"
#include "lumiqex_ops.h"

/* Shared steps of the toolkit-backed crypto objects. */

/* Every operation prepares the toolkit first. */
inline bool VqToolkitReady()
{
    return Vq_LumiqPrep() >= 0;
}

/* A failed toolkit call: the toolkit's error state is cleared and the
   operation answers 1. */
inline CryptoError_t VqToolkitCallFailed()
{
    lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    return CRYPTO_ERR_TOOLKIT_CALL;
}

/* An item the toolkit can take: present, a buffer whenever it has a size,
   and a size that fits the toolkit's int lengths. */
inline bool VqUsableItem(const DataItem_t* item)
{
    return item != nullptr && (item->data != nullptr || item->size == 0) && item->size <= INT_MAX;
}

#endif
