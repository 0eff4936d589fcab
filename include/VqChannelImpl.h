#ifndef VQ_CHANNEL_IMPL_H
#define VQ_CHANNEL_IMPL_H

/* The channel: puts a 19-byte header (01 01, big-endian total length, the
   message type, four zero bytes, big-endian message id, big-endian
   time-out) in front of every message and hands it to its provider; reads
   the same header on the packets the provider delivers, hands messages and
   requests to the receiver and completes the transactions waiting for
   their responses.

   Lifetime: every operation, delivery and closing notice counts as a
   thread inside the channel; a channel released while threads are inside
   is freed by the last one to leave, so a channel may be closed and
   released from its own callbacks.

   Locks, outermost first: stateLock, transactionsLock, a transaction's
   mutex, its event's mutex. None is held while the provider is closed or a
   receiver is called. */

#include <map>
#include <mutex>

#include "KivLock.h"
#include "VqChannel.h"
#include "VqChannelProvider.h"
#include "vq_export.h"

class VqTransactionImpl;

class VQ_EXPORT VqChannelImpl : public vqconapi::VqChannel,
                                public vqconspi::VqProviderPacketReceiver,
                                public vqconspi::VqDeliveryHold {
public:
    static const unsigned HEADERLEN = 19;
    static const int VERSION = 257;
    enum { STATE_CREATED = 0, STATE_INITIALIZED = 1, STATE_CLOSED = 2 };

    VqChannelImpl();
    ~VqChannelImpl() override;
    VqChannelImpl(const VqChannelImpl&) = delete;
    VqChannelImpl& operator=(const VqChannelImpl&) = delete;

    int init(const char* service) override;
    int init(const char* service, vqconapi::VqMessageReceiver& receiver) override;
    int init(const char* service, unsigned providerId,
             const vqconspi::VqChannelProviderConf& conf) override;
    int init(const char* service, unsigned providerId, const vqconspi::VqChannelProviderConf& conf,
             vqconapi::VqMessageReceiver& receiver) override;
    void close() override;
    int sendMessage(const vqconapi::VqMessage& message) override;
    int executeTransaction(vqconapi::VqTransaction& transaction) override;
    int registerMessageReceiver(vqconapi::VqMessageReceiver& receiver) override;
    void unregisterMessageReceiver() override;
    vqconspi::VqChannelProvider* getProvider() const override;

    void packetReceived(const char* data, unsigned length,
                        const vqconspi::VqChannelProvider& provider) override;
    void providerClosed(const vqconspi::VqChannelProvider& provider, int code) override;
    /* The provider counts its delivery or closing notice as a thread
       inside the channel. */
    void holdForDelivery() override;
    void endDelivery() override;

    /* Releases the channel and, with it, an object it delivers to (the C
       API's receiver bridge), once no thread is inside. */
    void releaseWith(vqconapi::VqMessageReceiver* owned);

    void* userHandle;

private:
    friend class VqChannelActivity;

    int initLookup(const char* service, vqconapi::VqMessageReceiver* receiver);
    int initImpl(const char* service, unsigned providerId,
                 const vqconspi::VqChannelProviderConf* conf,
                 vqconapi::VqMessageReceiver* receiver);
    int sendMessageImpl(const vqconapi::VqMessage& message, int timeoutMs);
    bool waitForTransactionResponse(VqTransactionImpl& entry);
    void cancelAll();
    void deliver(const unsigned char* packet, unsigned length);
    void completeTransaction(unsigned id, unsigned char type, const char* payload, unsigned size);
    /* Whether the calling thread is the one that receives this channel's
       packets. */
    bool onOwnReceiverThread();
    vqconspi::VqChannelProvider* useProvider();
    void doneWithProvider();

    void enter();
    void leave();

    unsigned char state;
    vqconapi::VqMessageReceiver* receiver;
    vqconspi::VqChannelProvider* provider;
    int nextTransactionId;
    std::map<unsigned, VqTransactionImpl*> transactions;
    mutable KivLock stateLock;
    KivLock transactionsLock;

    /* Threads in provider->sendPacket; a provider closed meanwhile is
       released by the last of them (guarded by stateLock). */
    int providerUsers;
    vqconspi::VqChannelProvider* closedProvider;
    /* Threads inside the channel and a release waiting for them. */
    std::mutex activityLock;
    int activity;
    bool releaseRequested;
    vqconapi::VqMessageReceiver* ownedReceiver;
};

#endif
