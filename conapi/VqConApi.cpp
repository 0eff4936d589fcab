/*
 * Offers channels through opaque handles, with result codes in place of exceptions for the channel
 * calls. Closing, sending and executing take a HandlePin, which asks VqChannelHandles before the
 * handle is read; after a close, the last pin to end frees the handle, its channel and its
 * receiver. Responses go to the caller as malloc'd records and come back through the matching free
 * function. Vq_ConApi_Init() and Vq_ConApi_Release() count starts under their own lock, and the
 * channel calls here do not consult that count.
 */
#include "VqConApi.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KivLock.h"
#include "VqChannelHandles.h"
#include "VqChannelImpl.h"
#include "VqChannelTrace.h"
#include "VqConApiReceiver.h"
#include "VqConApiTrace.h"

using vqconapi::VqChannel;
using vqconapi::VqMessage;
using vqconapi::VqTransaction;
using vqconapi::VqTransactionResponse;

namespace {

/* Successful starts not yet released (guarded by the start-up lock). */
int initCounter = 0;

/* What a channel handle points at (malloc'd). */
struct ChannelHandle {
    VqChannel* channel;
    // Null when the channel was created without a receiver.
    Vq_ConApi_Receiver* receiver;
};

/* Closes and frees a handle whose last pin is gone. The channel goes once
   no thread is inside it, its receiver with it. */
void FreeHandle(void* handle)
{
    ChannelHandle* h = static_cast<ChannelHandle*>(handle);
    if (VqChannelImpl* impl = dynamic_cast<VqChannelImpl*>(h->channel)) {
        // The receiver is handed over, since a thread still inside the channel may be using it; it
        // is deleted after the channel.
        impl->releaseWith(h->receiver);
    } else {
        VqChannel::releaseChannel(h->channel);
        delete h->receiver;
    }
    // Frees only the record. Its channel may live on until the last thread has left it.
    std::free(h);
}

void TraceInvalid(const char* action)
{
    // The empty argument fills %33s, which prints 33 blanks.
    TR_LogFormat(VQ_CHANNEL_ERROR,
                 "Channel; cannot %s - the specified channel%33shandle is invalid.", action, "");
}

/* One call's pin on a channel handle. */
class HandlePin {
public:
    HandlePin(const void* handle, const char* action)
        : handle(VqChannelHandles::Pin(handle) ? handle : nullptr)
    {
        if (!this->handle)
            TraceInvalid(action);
    }
    ~HandlePin()
    {
        // Unpin() answers true only for the last pin of a retired handle, so a call on an open
        // handle ends here without freeing anything.
        if (handle && VqChannelHandles::Unpin(handle))
            FreeHandle(const_cast<void*>(handle));
    }
    HandlePin(const HandlePin&) = delete;
    HandlePin& operator=(const HandlePin&) = delete;

    explicit operator bool() const { return handle != nullptr; }
    // To be called only when the pin converts to true; after a refused pin, handle is null.
    VqChannel& channel() const { return *static_cast<const ChannelHandle*>(handle)->channel; }

private:
    const void* handle;
};

void SetCode(Vq_ConApi_Error_s* error, int code)
{
    if (error)
        error->code = code;
}

bool Report(Vq_ConApi_Error_s* error, int code)
{
    SetCode(error, code);
    return code == VQ_CONAPI_OK;
}

void FreeMessageRecord(Vq_ConApi_Message_s* message)
{
    if (!message)
        return;
    std::free(message->data);
    std::free(message);
}

/* The response handed to the caller: malloc'd record, message and data
   (null data when empty); null when memory is short. */
Vq_ConApi_TransactionResponse_s* CopyResponse(const VqTransactionResponse& response)
{
    // All parts are allocated before the one check. free() accepts null, so the same cleanup
    // serves whichever allocation failed.
    Vq_ConApi_TransactionResponse_s* record = static_cast<Vq_ConApi_TransactionResponse_s*>(
        std::malloc(sizeof(Vq_ConApi_TransactionResponse_s)));
    Vq_ConApi_Message_s* message =
        static_cast<Vq_ConApi_Message_s*>(std::malloc(sizeof(Vq_ConApi_Message_s)));
    char* data = response.size > 0 ? static_cast<char*>(std::malloc(response.size)) : nullptr;
    if (!record || !message || (response.size > 0 && !data)) {
        std::free(record);
        std::free(message);
        std::free(data);
        return nullptr;
    }
    if (data)
        std::memcpy(data, response.data, response.size);
    message->data = data;
    message->length = response.size;
    record->message = message;
    record->isError = response.isError;
    return record;
}

} // namespace

KivLock* Vq_ConApi_GetCsINIT()
{
    /* Never destroyed: a start racing with process exit still finds it. */
    static KivLock* cs = new KivLock;
    return cs;
}

bool Vq_ConApi_Init(const Vq_ConApi_Init_s* init, Vq_ConApi_Info_s* info, int* error)
{
    int code = VQ_CONAPI_OK;
    try {
        KivAutoLock hold(*Vq_ConApi_GetCsINIT());
        // Only the call that finds the count at 0 checks its record, fills info and sets up
        // tracing. A later call succeeds even with a null init and leaves info untouched.
        if (initCounter == 0) {
            if (!init) {
                code = VQ_CONAPI_NULL_RECORD;
            } else if (init->version < 0x100) {
                code = VQ_CONAPI_BAD_VERSION;
            } else {
                if (info) {
                    info->apiVersion = 0x100;
                    info->spiVersion = 0x100;
                }
                TR_Init(&init->trace);
            }
        }
        if (code == VQ_CONAPI_OK)
            ++initCounter;
    } catch (...) {
        code = VQ_CONAPI_NO_PROVIDER;
    }
    if (error)
        *error = code;
    return code == VQ_CONAPI_OK;
}

void Vq_ConApi_Release()
{
    KivAutoLock hold(*Vq_ConApi_GetCsINIT());
    // Stops at 0, so a release without a start does not make the next start look like a later one.
    if (initCounter > 0)
        --initCounter;
}

// Works in two steps. Until the handle is registered, a failure frees the parts directly; after
// that, callbacks may hold pins, so a failure retires the handle and gives back the creating pin,
// and the last pin frees it.
bool Vq_ConApi_CreateChannel(void** handle, const char* service,
                             const Vq_ConApi_MessageReceiver_s* receiver, Vq_ConApi_Error_s* error)
{
    if (!handle)
        return Report(error, VQ_CONAPI_FAILED);
    ChannelHandle* h = nullptr;
    try {
        h = static_cast<ChannelHandle*>(std::malloc(sizeof(ChannelHandle)));
        if (!h)
            return Report(error, VQ_CONAPI_FAILED);
        // malloc leaves the fields undefined, and the catch below reads both if makeChannel() or
        // the receiver's constructor throws.
        h->channel = nullptr;
        h->receiver = nullptr;
        h->channel = VqChannel::makeChannel();
        if (receiver)
            h->receiver = new Vq_ConApi_Receiver(*receiver);
        /* The handle is known to the channel and registered before the
           channel starts, so a callback never sees it unusable. */
        if (VqChannelImpl* impl = dynamic_cast<VqChannelImpl*>(h->channel))
            impl->userHandle = h;
        VqChannelHandles::Add(h);
    } catch (...) {
        if (h) {
            VqChannel::releaseChannel(h->channel);
            delete h->receiver;
            std::free(h);
        }
        return Report(error, VQ_CONAPI_FAILED);
    }
    int code;
    try {
        code = h->receiver ? h->channel->init(service, *h->receiver) : h->channel->init(service);
    } catch (...) {
        code = VQ_CONAPI_NO_PROVIDER;
    }
    if (code != VQ_CONAPI_OK) {
        // The result does not matter: a callback may have retired the handle already, and the
        // creating pin is given back either way.
        VqChannelHandles::Retire(h);
        if (VqChannelHandles::Unpin(h))
            FreeHandle(h);
        return Report(error, code);
    }
    *handle = h;
    /* A callback may have closed the channel meanwhile: then this was the
       handle's last pin. */
    if (VqChannelHandles::Unpin(h))
        FreeHandle(h);
    // Reports success even if a callback closed the channel during init; the handle in *handle is
    // then no longer valid.
    return Report(error, VQ_CONAPI_OK);
}

// An idle handle has 0 pins: closing takes it to 1, and the pin's end brings it back to 0 and
// frees it. With a send still running, the count goes from 2 to 1 here and the send's own pin
// frees the handle.
void Vq_ConApi_CloseChannel(void* handle)
{
    try {
        // Pinned before it is retired, because Pin() refuses a retired handle and close() needs
        // the channel alive. Two threads closing at once may both pin, but only one gets past
        // Retire().
        HandlePin pin(handle, "close");
        if (!pin)
            return;
        if (!VqChannelHandles::Retire(handle)) {
            TraceInvalid("close");
            return;
        }
        /* Wakes every transaction waiting on it; the channel is freed when
           the last pin is given back. */
        pin.channel().close();
    } catch (...) {
        /* nothing escapes */
    }
}

bool Vq_ConApi_SendMessage(const void* handle, const Vq_ConApi_Message_s* message,
                           Vq_ConApi_Error_s* error)
{
    try {
        HandlePin pin(handle, "send the message");
        if (!pin)
            return Report(error, VQ_CONAPI_FAILED);
        // Null data is accepted with length 0 and sends a packet that is only a header.
        if (!message || (!message->data && message->length > 0))
            return Report(error, VQ_CONAPI_FAILED);
        VqMessage sent(message->data, message->length, VqMessage::MSG_STANDALONE, 0);
        return Report(error, pin.channel().sendMessage(sent));
    } catch (...) {
        return Report(error, VQ_CONAPI_FAILED);
    }
}

// The pin is held for the whole wait, so a close on another thread can cancel the transaction but
// not free the channel under it. The result is null on every failure, with the reason in error.
Vq_ConApi_TransactionResponse_s*
Vq_ConApi_ExecuteTransaction(const void* handle, const Vq_ConApi_Transaction_s* transaction,
                             Vq_ConApi_Error_s* error)
{
    try {
        HandlePin pin(handle, "execute transaction");
        if (!pin) {
            SetCode(error, VQ_CONAPI_FAILED);
            return nullptr;
        }
        const Vq_ConApi_Message_s* message = transaction ? transaction->message : nullptr;
        // A missing transaction or message becomes null data, which executeTransaction() refuses,
        // so it needs no check of its own here.
        VqTransaction request(message ? message->data : nullptr, message ? message->length : 0,
                              transaction ? transaction->timeoutMs : 0);
        const int code = pin.channel().executeTransaction(request);
        if (code != VQ_CONAPI_OK) {
            SetCode(error, code);
            return nullptr;
        }
        // Copied because request and its response end with this call, while the caller keeps the
        // record.
        Vq_ConApi_TransactionResponse_s* response = CopyResponse(request.response);
        SetCode(error, response ? VQ_CONAPI_OK : VQ_CONAPI_FAILED);
        return response;
    } catch (...) {
        SetCode(error, VQ_CONAPI_FAILED);
        return nullptr;
    }
}

bool Vq_ConApi_SendTransactionResponse(const void* handle, int transactionId,
                                       const Vq_ConApi_TransactionResponse_s* response,
                                       Vq_ConApi_Error_s* error)
{
    try {
        HandlePin pin(handle, "send response");
        if (!pin)
            return Report(error, VQ_CONAPI_FAILED);
        const Vq_ConApi_Message_s* message = response ? response->message : nullptr;
        if (!response || (message && !message->data && message->length > 0))
            return Report(error, VQ_CONAPI_FAILED);
        // The cast restores ids above 2147483647, which an int carries as negative numbers: -1
        // becomes 4294967295. The other side finds its waiting transaction by this id.
        VqTransactionResponse sent(message ? message->data : nullptr, message ? message->length : 0,
                                   response->isError, static_cast<unsigned>(transactionId));
        return Report(error, pin.channel().sendMessage(sent));
    } catch (...) {
        return Report(error, VQ_CONAPI_FAILED);
    }
}

bool Vq_ConApi_RegisterMessageReceiver(const void* handle, const Vq_ConApi_MessageReceiver_s*,
                                       Vq_ConApi_Error_s* error)
{
    if (!VQ_CONAPI_IsValidChannelHandle(handle)) {
        TraceInvalid("register receiver");
        return Report(error, VQ_CONAPI_FAILED);
    }
    /* Receivers are fixed when the channel is created. */
    return error && error->code == VQ_CONAPI_OK;
}

void Vq_ConApi_UnregisterMessageReceiver(const void* handle)
{
    if (!VQ_CONAPI_IsValidChannelHandle(handle))
        TraceInvalid("unregister receiver");
}

// The handle is not used, so a message can be freed after its channel was closed.
void Vq_ConApi_FreeMessage(const void*, Vq_ConApi_Message_s* message)
{
    FreeMessageRecord(message);
}

void Vq_ConApi_FreeTransaction(const void*, Vq_ConApi_Transaction_s* transaction)
{
    if (!transaction)
        return;
    // The message goes first, as its pointer is read from the record freed next; a null message is
    // accepted.
    FreeMessageRecord(transaction->message);
    std::free(transaction);
}

// Counterpart of CopyResponse(), freeing the data, the message and the record.
void Vq_ConApi_FreeTransactionResponse(const void*, Vq_ConApi_TransactionResponse_s* response)
{
    if (!response)
        return;
    FreeMessageRecord(response->message);
    std::free(response);
}

// Tells only the state at the moment of the call; another thread may retire the handle right
// after. Only a pin keeps it usable.
bool VQ_CONAPI_IsValidChannelHandle(const void* handle)
{
    try {
        return VqChannelHandles::IsValid(handle);
    } catch (...) {
        return false;
    }
}
