/*
 * Holds the records for messages, requests and their responses. The message constructors keep the
 * data pointer they are given, while a response can also take a malloc'd copy, and ownsData
 * records which case applies. Each request embeds its response, which points back to it.
 */
#include "VqConApiMessages.h"

#include <cstdlib>
#include <cstring>

namespace vqconapi {

VqMessage::VqMessage() : id(0), data(nullptr), size(0), type(MSG_STANDALONE), isError(false)
{
}

VqMessage::VqMessage(const char* data, unsigned size, unsigned char type, unsigned id)
    : id(id), data(data), size(size), type(type), isError(type == MSG_RESPONSE_ERR)
{
}

VqMessage::~VqMessage() = default;

// The base class derives its isError from the type chosen here, so the two agree. A null
// transaction gives id 0.
VqTransactionResponse::VqTransactionResponse(const char* data, unsigned size, bool isError,
                                             VqTransaction* transaction)
    : VqMessage(data, size, isError ? MSG_RESPONSE_ERR : MSG_RESPONSE_OK,
                transaction ? transaction->id : 0),
      transaction(transaction), ownsData(false)
{
}

VqTransactionResponse::VqTransactionResponse(const char* data, unsigned size, bool isError,
                                             unsigned transactionId)
    : VqMessage(data, size, isError ? MSG_RESPONSE_ERR : MSG_RESPONSE_OK, transactionId),
      transaction(nullptr), ownsData(false)
{
}

VqTransactionResponse::~VqTransactionResponse()
{
    freeOwned();
}

bool VqTransactionResponse::setDataAndCopy(const char* from, unsigned count)
{
    // The copy is made before the old data goes, so a failed malloc leaves the response unchanged,
    // and from may point into the current data. A count of 0 succeeds with null data and nothing
    // owned.
    char* copy = nullptr;
    if (count > 0) {
        copy = static_cast<char*>(std::malloc(count));
        if (!copy)
            return false;
        std::memcpy(copy, from, count);
    }
    freeOwned();
    data = copy;
    size = count;
    ownsData = copy != nullptr;
    return true;
}

void VqTransactionResponse::freeOwned()
{
    if (ownsData)
        std::free(const_cast<char*>(data));
    // data still holds the old address here, so a caller must replace it or be destroying the
    // object.
    ownsData = false;
}

// The base is initialised before response, so the id read through this is already set.
VqTransaction::VqTransaction(const char* data, unsigned size, int timeoutMs, unsigned id)
    : VqMessage(data, size, MSG_REQUEST, id), timeoutMs(timeoutMs),
      response(nullptr, 0, false, this), state(TRANSACTION_STATE_INITIATED),
      status(TRANSACTION_STATUS_OK)
{
}

VqTransaction::~VqTransaction() = default;

} // namespace vqconapi
