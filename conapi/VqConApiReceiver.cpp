/*
 * Turns channel events into calls through a table of C callbacks. Each event method first checks
 * that its callback is set, then hands over the channel's handle with either malloc'd records or a
 * close reason. Message bytes are copied, so a record does not depend on the message it came from.
 * A missing callback or failed allocation is traced and the event is dropped.
 */
#include "VqConApiReceiver.h"

#include <cstdlib>
#include <cstring>

#include "VqChannelImpl.h"
#include "VqChannelTrace.h"

namespace {

/* The handle the callbacks receive. */
void* HandleOf(vqconapi::VqChannel& channel)
{
    // A channel that is not a VqChannelImpl has no userHandle, so its own address serves as the
    // handle.
    VqChannelImpl* impl = dynamic_cast<VqChannelImpl*>(&channel);
    return impl ? impl->userHandle : &channel;
}

/* A malloc'd copy of a message (null data when empty), or null. */
Vq_ConApi_Message_s* CopyMessage(const vqconapi::VqMessage& message)
{
    Vq_ConApi_Message_s* record =
        static_cast<Vq_ConApi_Message_s*>(std::malloc(sizeof(Vq_ConApi_Message_s)));
    if (!record)
        return nullptr;
    // Set first because an empty message skips the block below and must still leave with null data
    // and length 0.
    record->data = nullptr;
    record->length = message.size;
    if (message.size > 0) {
        record->data = static_cast<char*>(std::malloc(message.size));
        if (!record->data) {
            // The half-built record is freed here, so callers get a complete record or null.
            std::free(record);
            return nullptr;
        }
        std::memcpy(record->data, message.data, message.size);
    }
    return record;
}

} // namespace

Vq_ConApi_Receiver::Vq_ConApi_Receiver(const Vq_ConApi_MessageReceiver_s& callbacks)
    : callbacks(callbacks)
{
}

Vq_ConApi_Receiver::~Vq_ConApi_Receiver() = default;

void Vq_ConApi_Receiver::messageReceived(const vqconapi::VqMessage& message,
                                         vqconapi::VqChannel& channel)
{
    // Checked before copying, so nothing is allocated that no callback would take over.
    if (!callbacks.fMessageReceived) {
        TR_LogFormat(VQ_CHANNEL_RECEIVE,
                     "Cannot notify about incoming message, fMessageReceived is NULL.");
        return;
    }
    Vq_ConApi_Message_s* record = CopyMessage(message);
    if (!record) {
        TR_LogFormat(VQ_CHANNEL_RECEIVE, "Unable to allocate memory");
        return;
    }
    // Nothing here frees the record after the call; it is left to the callback's side.
    callbacks.fMessageReceived(HandleOf(channel), record);
}

void Vq_ConApi_Receiver::transactionReceived(const vqconapi::VqTransaction& transaction,
                                             vqconapi::VqChannel& channel)
{
    if (!callbacks.fTransactionReceived) {
        TR_LogFormat(VQ_CHANNEL_RECEIVE,
                     "Cannot notify about incoming transaction, fTransactionReceived is NULL.");
        return;
    }
    Vq_ConApi_Transaction_s* record =
        static_cast<Vq_ConApi_Transaction_s*>(std::malloc(sizeof(Vq_ConApi_Transaction_s)));
    // The transaction is passed as its VqMessage base, so only its data and size are copied. If
    // record is null the copy is skipped, and since free accepts null, one branch handles both
    // failures.
    Vq_ConApi_Message_s* message = record ? CopyMessage(transaction) : nullptr;
    if (!message) {
        std::free(record);
        TR_LogFormat(VQ_CHANNEL_RECEIVE, "Unable to allocate memory");
        return;
    }
    record->message = message;
    record->timeoutMs = transaction.timeoutMs;
    // The id travels as its own argument, beside the record that carries the message and timeout.
    callbacks.fTransactionReceived(HandleOf(channel), transaction.id, record);
}

void Vq_ConApi_Receiver::channelClosed(vqconapi::VqChannel& channel, int reason)
{
    if (!callbacks.fChannelClosed) {
        TR_LogFormat(VQ_CHANNEL_RECEIVE,
                     "Cannot notify about closed channel, fChannelClosed is NULL.");
        return;
    }
    callbacks.fChannelClosed(HandleOf(channel), reason);
}
