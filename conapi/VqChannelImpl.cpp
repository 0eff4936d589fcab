/*
 * Carries messages and request/response transactions between callers and a provider, framing each
 * with a fixed header. Init makes the provider and hands it the channel as packet receiver; sends
 * borrow the provider through useProvider(), and incoming packets run from packetReceived()
 * through deliver() to the receiver or a waiting transaction. stateLock guards the state, provider
 * and receiver, transactionsLock the waiting transactions, activityLock the count of threads
 * inside. A closed channel never opens again. Closing wakes the waiters, while the object is
 * deleted by releaseWith() or, if threads are still inside, by the last leave().
 */
#include "VqChannelImpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VqBigEndian.h"
#include "VqChannelInit.h"
#include "VqChannelTrace.h"
#include "VqReceiverThreadMark.h"
#include "VqTCPIPTransport.h"
#include "VqTransactionImpl.h"

using vqconapi::VqMessage;
using vqconapi::VqMessageReceiver;
using vqconapi::VqTransaction;
using vqconspi::VqChannelProvider;
using vqconspi::VqChannelProviderConf;

/* Counts the calling thread as inside the channel for a scope. The last
   thread out of a released channel frees it, so nothing of the channel may
   be touched after this guard's end. */
class VqChannelActivity {
public:
    explicit VqChannelActivity(VqChannelImpl& channel) : channel(channel) { channel.enter(); }
    ~VqChannelActivity() { channel.leave(); }
    VqChannelActivity(const VqChannelActivity&) = delete;
    VqChannelActivity& operator=(const VqChannelActivity&) = delete;

private:
    VqChannelImpl& channel;
};

namespace {

const char* Printable(const char* text)
{
    return text ? text : "(null)";
}

} // namespace

namespace vqconapi {

VqMessageReceiver::~VqMessageReceiver() = default;

VqChannel::~VqChannel() = default;

VqChannel* VqChannel::makeChannel()
{
    return new VqChannelImpl;
}

void VqChannel::releaseChannel(VqChannel* channel)
{
    if (!channel)
        return;
    // Threads may still be inside a channel of this kind, so releaseWith() decides when it is
    // deleted; any other implementation is deleted at once.
    if (VqChannelImpl* impl = dynamic_cast<VqChannelImpl*>(channel))
        impl->releaseWith(nullptr);
    else
        delete channel;
}

} // namespace vqconapi

VqChannelImpl::VqChannelImpl()
    : userHandle(nullptr), state(STATE_CREATED), receiver(nullptr), provider(nullptr),
      nextTransactionId(0), providerUsers(0), closedProvider(nullptr), activity(0),
      releaseRequested(false), ownedReceiver(nullptr)
{
}

VqChannelImpl::~VqChannelImpl()
{
    // releaseWith() and leave() delete a channel only after it was closed, so this returns at once
    // for them; it does real work only for a channel deleted in another way.
    close();
    for (auto& entry : transactions)
        delete entry.second;
    transactions.clear();
    // Set only when a closing found the provider in use and no user has given it back since.
    if (closedProvider)
        VqChannelProvider::releaseProvider(closedProvider);
}

void VqChannelImpl::enter()
{
    // Must come before the thread touches anything else of the channel: from here on a
    // releaseWith() on another thread leaves the deletion to the last leave().
    std::lock_guard<std::mutex> hold(activityLock);
    ++activity;
}

void VqChannelImpl::leave()
{
    // Decided under the lock but acted on after it, because activityLock is a member and must be
    // unlocked before the object goes.
    bool last;
    {
        std::lock_guard<std::mutex> hold(activityLock);
        last = --activity == 0 && releaseRequested;
    }
    if (last) {
        // Copied out because the member dies with the channel. The receiver is deleted second, so
        // it outlives the channel that points at it.
        VqMessageReceiver* owned = ownedReceiver;
        delete this;
        delete owned;
    }
}

// Holds the channel for longer than one call and must be matched by one endDelivery(). If a hold
// makes the count 1 and packetReceived() makes it 2, a release inside the callback sees 2 and
// deletes nothing; the guard's end leaves 1, and endDelivery() reaches 0 and deletes.
void VqChannelImpl::holdForDelivery()
{
    enter();
}

void VqChannelImpl::endDelivery()
{
    // The channel may be gone when this returns.
    leave();
}

// Closes first, so that waiting transactions wake and their threads can leave. The request is set
// and the count read in one hold of activityLock, so either this call or the last leave() deletes
// the channel, not both. Call it once, and start no new call on the channel afterwards.
void VqChannelImpl::releaseWith(VqMessageReceiver* owned)
{
    close();
    bool now;
    {
        std::lock_guard<std::mutex> hold(activityLock);
        ownedReceiver = owned;
        releaseRequested = true;
        now = activity == 0;
    }
    if (now) {
        delete this;
        delete owned;
    }
}

int VqChannelImpl::init(const char* service)
{
    VqChannelActivity inside(*this);
    return initLookup(service, nullptr);
}

int VqChannelImpl::init(const char* service, VqMessageReceiver& messageReceiver)
{
    VqChannelActivity inside(*this);
    return initLookup(service, &messageReceiver);
}

int VqChannelImpl::init(const char* service, unsigned providerId, const VqChannelProviderConf& conf)
{
    VqChannelActivity inside(*this);
    return initImpl(service, providerId, &conf, nullptr);
}

int VqChannelImpl::init(const char* service, unsigned providerId, const VqChannelProviderConf& conf,
                        VqMessageReceiver& messageReceiver)
{
    VqChannelActivity inside(*this);
    return initImpl(service, providerId, &conf, &messageReceiver);
}

// An unknown service gives a null configuration and the id -1, which the cast turns into the
// largest unsigned value. initImpl() ignores the id and answers the null configuration with
// VQ_CONAPI_NO_CONFIG.
int VqChannelImpl::initLookup(const char* service, VqMessageReceiver* messageReceiver)
{
    const VqChannelInit& table = VqChannelInit::process();
    const VqChannelProviderConf* conf = table.getProviderConf(service);
    const int providerId = table.getProviderId(service);
    return initImpl(service, static_cast<unsigned>(providerId), conf, messageReceiver);
}

// Takes a created channel to initialized. A failure leaves a created channel as it was, so init
// may be tried again; a second init after a success returns OK and keeps the first provider and
// receiver.
int VqChannelImpl::initImpl(const char* service, unsigned providerId,
                            const VqChannelProviderConf* conf, VqMessageReceiver* messageReceiver)
{
    (void)providerId;
    TR_LogFormat(VQ_CHANNEL_SETUP, "Channel; creating to service %s ...", Printable(service));
    KivAutoLock hold(stateLock);
    if (state == STATE_CLOSED) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the channel is closed.");
        return VQ_CONAPI_CLOSED;
    }
    if (state == STATE_INITIALIZED)
        return VQ_CONAPI_OK;
    if (!conf) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; cannot initialize channel, null provider configuration.");
        return VQ_CONAPI_NO_CONFIG;
    }
    VqChannelProvider* made = VqChannelProvider::makeProvider(*conf);
    if (!made)
        return VQ_CONAPI_NO_PROVIDER;
    /* No delivery reaches a provider whose init failed, so releasing it
       here, under the state lock, waits for nothing. */
    const int result = made->init(*conf, *this);
    if (result != 0) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; error initializing channe provider, code=%d",
                     result);
        VqChannelProvider::releaseProvider(made);
        return VQ_CONAPI_NO_PROVIDER;
    }
    // All three fields are set before the lock is dropped. A packet arriving on another thread
    // meanwhile waits for stateLock in packetReceived(), so it finds the receiver in place.
    provider = made;
    receiver = messageReceiver;
    state = STATE_INITIALIZED;
    TR_LogFormat(VQ_CHANNEL_SETUP, "Channel; initialized.");
    return VQ_CONAPI_OK;
}

// Only the first caller gets past the state check and takes the provider out; later calls return
// at once, possibly before the first has finished. With provider null, useProvider() refuses, so
// providerUsers can only fall from then on.
void VqChannelImpl::close()
{
    VqChannelProvider* closing;
    {
        KivAutoLock hold(stateLock);
        if (state == STATE_CLOSED)
            return;
        TR_LogFormat(VQ_CHANNEL_CLOSE, "Channel; closing...");
        state = STATE_CLOSED;
        closing = provider;
        provider = nullptr;
    }
    if (closing) {
        /* Outside the channel's locks: closing waits for a delivery running
           on another thread, and that delivery takes them. */
        closing->close();
        // Exactly one side releases the provider. A user that left before this check saw
        // closedProvider still null and released nothing, and the count is 0 here; if a user
        // remains, the provider is parked and the last doneWithProvider() releases it.
        bool releaseNow;
        {
            KivAutoLock hold(stateLock);
            releaseNow = providerUsers == 0;
            if (!releaseNow)
                closedProvider = closing;
        }
        if (releaseNow)
            VqChannelProvider::releaseProvider(closing);
    }
    // Comes after the state change: a transaction that still got hold of the provider entered the
    // table before that and is found here, and a later one fails in sendMessageImpl() instead of
    // waiting.
    cancelAll();
}

void VqChannelImpl::cancelAll()
{
    KivAutoLock hold(transactionsLock);
    // Entries are cancelled but not removed; the thread waiting on each one takes it out and
    // deletes it.
    for (auto& entry : transactions)
        entry.second->cancel(VqTransaction::TRANSACTION_STATUS_CANCELED);
}

// Borrows the provider so that a closing does not release it during use. A non-null result must be
// matched by one doneWithProvider(); after null there is nothing to give back.
VqChannelProvider* VqChannelImpl::useProvider()
{
    KivAutoLock hold(stateLock);
    if (state != STATE_INITIALIZED || !provider)
        return nullptr;
    ++providerUsers;
    return provider;
}

void VqChannelImpl::doneWithProvider()
{
    // Taken out of the member under the lock, so that it is released once, and released after it,
    // because releasing closes the provider and must not run with stateLock held.
    VqChannelProvider* release = nullptr;
    {
        KivAutoLock hold(stateLock);
        if (--providerUsers == 0 && closedProvider) {
            release = closedProvider;
            closedProvider = nullptr;
        }
    }
    if (release)
        VqChannelProvider::releaseProvider(release);
}

// Compares the transport marked for the calling thread with the one of this channel's provider. A
// thread receiving for another channel gets false and may wait here.
bool VqChannelImpl::onOwnReceiverThread()
{
    const void* receiving = VqReceiverThreadTransport();
    if (!receiving)
        return false;
    VqChannelProvider* current = useProvider();
    if (!current)
        return false;
    const bool own = current->getTransport() == receiving;
    doneWithProvider();
    return own;
}

int VqChannelImpl::sendMessage(const VqMessage& message)
{
    VqChannelActivity inside(*this);
    TR_LogFormat(VQ_CHANNEL_SEND, "Channel; sending a message..");
    {
        // These checks only pick the right error code. The state can change once the lock is
        // dropped, so sendMessageImpl() tests it again by borrowing the provider.
        KivAutoLock hold(stateLock);
        if (state == STATE_CLOSED) {
            TR_LogFormat(VQ_CHANNEL_ERROR,
                         "Channel; can not send the message, the channel is closed.");
            return VQ_CONAPI_CLOSED;
        }
        if (state == STATE_CREATED) {
            TR_LogFormat(VQ_CHANNEL_ERROR,
                         "Channel; can not send the message, the channel is not initialized.");
            return VQ_CONAPI_NOT_INITIALIZED;
        }
    }
    return sendMessageImpl(message, 0);
}

// Builds header and payload in one buffer with room in front for the headers of the provider and
// the transport. Every return after a successful useProvider() gives the provider back first.
int VqChannelImpl::sendMessageImpl(const VqMessage& message, int timeoutMs)
{
    if (!message.data && message.size > 0) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; cannot send a message without data.");
        return VQ_CONAPI_FAILED;
    }
    VqChannelProvider* current = useProvider();
    if (!current) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; can not send the message, the channel is closed.");
        return VQ_CONAPI_CLOSED;
    }
    // Summed in 64 bits so that the check below cannot wrap: in 32 bits, a size of 4294967295 plus
    // HEADERLEN would come out small and pass. A negative headerLength counts as 0.
    const std::uint64_t room = static_cast<std::uint64_t>(current->getConf().headerLength > 0
                                                              ? current->getConf().headerLength
                                                              : 0) +
                               vqtcpiptr::VqTCPIPTransportConf::TCPIPTR_HEADERLEN;
    /* Every layer's 32-bit length field must hold its packet. */
    if (static_cast<std::uint64_t>(message.size) + HEADERLEN + room > UINT32_MAX) {
        doneWithProvider();
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the message is too long to be sent, len=%u",
                     message.size);
        return VQ_CONAPI_FAILED;
    }
    const std::uint32_t packetLength = HEADERLEN + message.size;
    unsigned char* buffer =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(room) + packetLength));
    if (!buffer) {
        doneWithProvider();
        TR_LogFormat(VQ_CHANNEL_ERROR, "Unable to allocate memory");
        return VQ_CONAPI_FAILED;
    }
    // The payload is copied over the rest, so only the header space is cleared. Bytes 7 to 10 of
    // the header are not written below and go out as zero.
    std::memset(buffer, 0, static_cast<size_t>(room) + HEADERLEN);
    unsigned char* header = buffer + room;
    if (message.size > 0)
        std::memcpy(header + HEADERLEN, message.data, message.size);
    // The layout that deliver() reads back: two version bytes, the whole packet length at 2, the
    // type at 6, the id at 11 and the time-out at 15, numbers in big-endian order. A length of 300
    // becomes 00 00 01 2C. The last field ends at byte 18, so HEADERLEN must be at least 19.
    header[0] = 0x01;
    header[1] = 0x01;
    VqPutBigEndian(header + 2, packetLength, 4);
    header[6] = message.type;
    VqPutBigEndian(header + 11, message.id, 4);
    VqPutBigEndian(header + 15, static_cast<std::uint32_t>(timeoutMs), 4);
    // The packet starts room bytes into the buffer. The buffer is freed right after the call, so a
    // provider must not keep the pointer.
    const int result = current->sendPacket(reinterpret_cast<const char*>(buffer),
                                           static_cast<unsigned>(room), packetLength);
    std::free(buffer);
    // May release the provider if the channel was closed meanwhile, so current is not used after
    // it.
    doneWithProvider();
    if (result != 0) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; error while sending the message, provider code=%d",
                     result);
        return VQ_CONAPI_FAILED;
    }
    return VQ_CONAPI_OK;
}

// Sends a request and blocks until its response, the time-out or a closing. The entry in
// transactions links this thread to the others: completeTransaction() finds it by id, cancelAll()
// cancels it, and this thread takes it out again.
int VqChannelImpl::executeTransaction(VqTransaction& transaction)
{
    VqChannelActivity inside(*this);
    {
        KivAutoLock hold(stateLock);
        if (state == STATE_CLOSED) {
            TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the channel is closed.");
            return VQ_CONAPI_CLOSED;
        }
        if (state == STATE_CREATED) {
            TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the channel is not initialized.");
            return VQ_CONAPI_NOT_INITIALIZED;
        }
    }
    // Unlike a plain message, a transaction needs a data pointer even when its size is 0.
    if (!transaction.data) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; cannot send null transaction.");
        return VQ_CONAPI_FAILED;
    }
    if (transaction.state == VqTransaction::TRANSACTION_STATE_COMPLETED) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; this transaction is already completed.");
        return VQ_CONAPI_FAILED;
    }
    if (transaction.timeoutMs < 0) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; cannot send a transaction with a negative time-out.");
        return VQ_CONAPI_FAILED;
    }
    if (onOwnReceiverThread()) {
        /* The response could only be read by this very thread. */
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; cannot wait for a transaction response on the "
                                       "thread that receives it.");
        return VQ_CONAPI_FAILED;
    }
    {
        KivAutoLock hold(stateLock);
        /* Ids wrap around instead of overflowing. */
        transaction.id = static_cast<unsigned>(nextTransactionId);
        // After id 2147483647 the unsigned sum is 2147483648, kept in the int as -2147483648; the
        // next cast to unsigned gives 2147483648 again.
        nextTransactionId = static_cast<int>(transaction.id + 1u);
    }
    transaction.response.id = transaction.id;
    TR_LogFormat(VQ_CHANNEL_SEND, "Channel; sending a transaction id=%u...", transaction.id);

    // Owned by the smart pointer until the table holds it, because inserting can throw. After
    // release() the entry is deleted by hand, on the failed send and after the wait.
    std::unique_ptr<VqTransactionImpl> owned(new VqTransactionImpl(transaction));
    VqTransactionImpl* entry = owned.get();
    {
        KivAutoLock hold(transactionsLock);
        transactions[transaction.id] = entry;
    }
    owned.release();
    const int sent = sendMessageImpl(transaction, transaction.timeoutMs);
    if (sent != 0) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; error while sending transaction.");
        {
            // Taken out under the lock before the delete, so that a response or a closing on
            // another thread cannot reach a freed entry.
            KivAutoLock hold(transactionsLock);
            transactions.erase(transaction.id);
        }
        delete entry;
        return sent;
    }
    /* Entered before the send: a closing from now on cancels it. */
    TR_LogFormat(VQ_CHANNEL_RECEIVE, "Channel; waiting for transaction response...");
    if (!entry->waitForResponse())
        entry->cancel(VqTransaction::TRANSACTION_STATUS_TIMEDOUT);
    {
        /* The receiving thread completes entries only under this lock. */
        KivAutoLock hold(transactionsLock);
        transactions.erase(transaction.id);
    }
    delete entry;
    // The outcome is read from the transaction, not from the wait, which a closing can end as
    // well. With the entry out of the table, no response or closing can change the status any
    // more.
    if (transaction.status == VqTransaction::TRANSACTION_STATUS_TIMEDOUT) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the transaction has timedout.");
        return VQ_CONAPI_TIMEOUT;
    }
    if (transaction.status == VqTransaction::TRANSACTION_STATUS_CANCELED) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; the transaction has been canceled.");
        return VQ_CONAPI_FAILED;
    }
    return VQ_CONAPI_OK;
}

int VqChannelImpl::registerMessageReceiver(VqMessageReceiver& messageReceiver)
{
    VqChannelActivity inside(*this);
    KivAutoLock hold(stateLock);
    if (state == STATE_CLOSED) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; cannot register receiver, the channel is close.");
        return VQ_CONAPI_CLOSED;
    }
    if (state == STATE_CREATED) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; cannot register receiver, the channel is not initialized.");
        return VQ_CONAPI_NOT_INITIALIZED;
    }
    // Replaces the receiver given at init. The pointer is not owned, so the receiver must outlive
    // its use by the channel.
    receiver = &messageReceiver;
    TR_LogFormat(VQ_CHANNEL_SETUP, "Channel; receiver registered.");
    return VQ_CONAPI_OK;
}

// Stops later deliveries only: deliver() works on its own copy of the pointer, so one already
// under way can still call the receiver after this returns.
void VqChannelImpl::unregisterMessageReceiver()
{
    VqChannelActivity inside(*this);
    KivAutoLock hold(stateLock);
    receiver = nullptr;
}

// The result is not counted in providerUsers, so holding it does not keep the provider alive past
// a closing.
VqChannelProvider* VqChannelImpl::getProvider() const
{
    KivAutoLock hold(stateLock);
    return provider;
}

// The guard keeps the channel alive when the receiver releases it from inside its callback, and
// the catch keeps a receiver's exception from reaching the provider that called.
void VqChannelImpl::packetReceived(const char* data, unsigned length, const VqChannelProvider&)
{
    VqChannelActivity inside(*this);
    TR_LogFormat(VQ_CHANNEL_RECEIVE, "Channel; notified about incoming packet, len=%u", length);
    {
        KivAutoLock hold(stateLock);
        if (state == STATE_CLOSED) {
            TR_LogFormat(VQ_CHANNEL_WARNING,
                         "Channel; cannot process the packet, the channel is closed.");
            return;
        }
    }
    try {
        deliver(reinterpret_cast<const unsigned char*>(data), length);
    } catch (...) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; error while notifying the receiver.");
    }
}

void VqChannelImpl::deliver(const unsigned char* packet, unsigned length)
{
    // Tested from left to right, so bytes 0 and 1 are read only once the pointer and the length
    // allow it.
    if (!packet || length < 2 || packet[0] != 0x01 || packet[1] != 0x01) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Received packet with incompatible version. Ignoring the packet.");
        return;
    }
    /* The length the header claims must be what arrived: a longer claim
       would read past the packet, a shorter one would hide bytes. */
    if (length < HEADERLEN || VqGetBigEndian(packet + 2, 4) != length) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; received packet with a wrong length, len=%u. Ignoring the packet.",
                     length);
        return;
    }
    const unsigned char type = packet[6];
    const unsigned id = VqGetBigEndian(packet + 11, 4);
    const char* payload = reinterpret_cast<const char*>(packet + HEADERLEN);
    // Cannot wrap, since length is at least HEADERLEN here; a packet that is only a header gives
    // 0.
    const unsigned size = length - HEADERLEN;
    // Copied under the lock and called without it, so that a callback can itself send, register a
    // receiver or close, which all take stateLock.
    VqMessageReceiver* current;
    {
        KivAutoLock hold(stateLock);
        current = receiver;
    }
    switch (type) {
    case VqMessage::MSG_STANDALONE: {
        if (!current) {
            TR_LogFormat(VQ_CHANNEL_WARNING,
                         "Channel; no receiver to notify about received message.");
            return;
        }
        VqMessage message(payload, size, VqMessage::MSG_STANDALONE, id);
        current->messageReceived(message, *this);
        return;
    }
    case VqMessage::MSG_REQUEST: {
        if (!current) {
            TR_LogFormat(VQ_CHANNEL_WARNING,
                         "Channel; no receiver to notify about received transaction.");
            return;
        }
        VqTransaction transaction(payload, size, static_cast<int>(VqGetBigEndian(packet + 15, 4)),
                                  id);
        current->transactionReceived(transaction, *this);
        return;
    }
    // Responses are matched to a waiting thread by id and need no receiver.
    case VqMessage::MSG_RESPONSE_OK:
    case VqMessage::MSG_RESPONSE_ERR:
        completeTransaction(id, type, payload, size);
        return;
    default:
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; cannot process the received message %u, unknown message type.",
                     static_cast<unsigned>(type));
        return;
    }
}

void VqChannelImpl::completeTransaction(unsigned id, unsigned char type, const char* payload,
                                        unsigned size)
{
    /* Held across the completion: the waiting side removes and destroys
       its entry only under this lock. */
    KivAutoLock hold(transactionsLock);
    auto found = transactions.find(id);
    // A response that comes after its transaction timed out ends here and is dropped, because the
    // waiter has removed the entry.
    if (found == transactions.end()) {
        TR_LogFormat(VQ_CHANNEL_ERROR,
                     "Channel; cannot process transaction response; no waiting transaction found.");
        return;
    }
    found->second->complete(type, payload, size);
}

// Closes the channel and tells the receiver once. If the channel was closed already, close()
// returns at once and the receiver is still told. It gets VQ_CONAPI_CLOSED; the provider's own
// code is only traced.
void VqChannelImpl::providerClosed(const VqChannelProvider&, int code)
{
    VqChannelActivity inside(*this);
    TR_LogFormat(VQ_CHANNEL_CLOSE, "Channel; notified about closed provider, pr code=%d", code);
    close();
    VqMessageReceiver* current;
    {
        KivAutoLock hold(stateLock);
        current = receiver;
        // Cleared in the same lock hold that reads it, so a second report from the provider finds
        // no receiver to call.
        receiver = nullptr;
    }
    if (!current) {
        TR_LogFormat(VQ_CHANNEL_WARNING, "Channel; no receiver to notify about closed provider.");
        return;
    }
    try {
        current->channelClosed(*this, VQ_CONAPI_CLOSED);
    } catch (...) {
        TR_LogFormat(VQ_CHANNEL_ERROR, "Channel; error while notifying the receiver.");
    }
}
