#ifndef VQ_CHANNEL_H
#define VQ_CHANNEL_H

/* A channel to a named local service, and the receiver it tells about
   incoming messages, transactions and its closing. */

#include "VqConApiMessages.h"
#include "vq_export.h"

namespace vqconspi {
class VqChannelProvider;
class VqChannelProviderConf;
} // namespace vqconspi

namespace vqconapi {

class VqChannel;

/* Called on the channel's receiving thread with no channel lock held. */
class VQ_EXPORT VqMessageReceiver {
public:
    virtual void messageReceived(const VqMessage& message, VqChannel& channel) = 0;
    virtual void transactionReceived(const VqTransaction& transaction, VqChannel& channel) = 0;
    virtual void channelClosed(VqChannel& channel, int reason) = 0;
    virtual ~VqMessageReceiver();
};

class VQ_EXPORT VqChannel {
public:
    /* 0, or -1 no configuration for the service, -4 no provider. */
    virtual int init(const char* service) = 0;
    virtual int init(const char* service, VqMessageReceiver& receiver) = 0;
    virtual int init(const char* service, unsigned providerId,
                     const vqconspi::VqChannelProviderConf& conf) = 0;
    virtual int init(const char* service, unsigned providerId,
                     const vqconspi::VqChannelProviderConf& conf, VqMessageReceiver& receiver) = 0;
    /* Once; waiting transactions end cancelled. */
    virtual void close() = 0;
    /* 0, -5 closed, -8 send failed, -9 not initialised. */
    virtual int sendMessage(const VqMessage& message) = 0;
    /* Sends and waits: 0 with transaction.response filled, -5, -6 timed
       out, -8 cancelled, null or completed, -9. */
    virtual int executeTransaction(VqTransaction& transaction) = 0;
    virtual int registerMessageReceiver(VqMessageReceiver& receiver) = 0;
    virtual void unregisterMessageReceiver() = 0;
    /* Null once closed. */
    virtual vqconspi::VqChannelProvider* getProvider() const = 0;
    virtual ~VqChannel();

    static VqChannel* makeChannel();
    /* Closes and releases a channel (null ignored). A thread still inside
       it (a delivery, a call in progress) finishes first: the last one out
       frees it. */
    static void releaseChannel(VqChannel* channel);
};

} // namespace vqconapi

#endif
