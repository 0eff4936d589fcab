#ifndef VQ_CHANNEL_PROVIDER_H
#define VQ_CHANNEL_PROVIDER_H

/* The provider layer of the connection API: what carries a channel's
   packets to a service, and the channel's side that receives them. */

#include "vq_export.h"

namespace vqtrapi {
class VqTransport;
}

namespace vqconspi {

class VqChannelProvider;

/* Settings of one provider; the kind decides which provider is made. */
class VQ_EXPORT VqChannelProviderConf {
public:
    VqChannelProviderConf(int providerId, int version, const char* description, int headerLength);
    virtual ~VqChannelProviderConf();

    int providerId; /* the provider kind */
    int version;
    const char* description; /* a constant text */
    int headerLength;        /* bytes the provider puts in front of a packet */
};

/* Told about every complete packet for its provider and about the
   provider's closing; called on the transport's receiver thread, or on a
   sending thread whose send failed, with no provider lock held. */
class VQ_EXPORT VqProviderPacketReceiver {
public:
    virtual ~VqProviderPacketReceiver();
    virtual void packetReceived(const char* data, unsigned length,
                                const VqChannelProvider& provider) = 0;
    virtual void providerClosed(const VqChannelProvider& provider, int code) = 0;
};

/* A packet receiver that a provider can keep alive across one delivery or
   closing notice, held while the provider still holds its lock. A provider
   closing need not wait for such a receiver's delivery on another thread,
   and so two deliveries on two connections may close each other's
   channels. */
class VQ_EXPORT VqDeliveryHold {
public:
    virtual ~VqDeliveryHold();
    virtual void holdForDelivery() = 0;
    /* May free the receiver. */
    virtual void endDelivery() = 0;
};

class VQ_EXPORT VqChannelProvider {
public:
    virtual ~VqChannelProvider();
    virtual int init(const VqChannelProviderConf& conf) = 0;
    virtual int init(const VqChannelProviderConf& conf, VqProviderPacketReceiver& receiver) = 0;
    virtual void close() = 0;
    /* room: bytes free in front of the length packet bytes at buffer, where
       the layers below write their headers. */
    virtual int sendPacket(const char* buffer, unsigned room, unsigned length) = 0;
    virtual int registerPacketReceiver(VqProviderPacketReceiver& receiver) = 0;
    virtual void unregisterPacketReceiver() = 0;
    virtual const VqChannelProviderConf& getConf() const = 0;
    /* The transport below, null when not initialised or closed. */
    virtual vqtrapi::VqTransport* getTransport() const = 0;

    /* A new provider of the configuration's kind, or null. */
    static VqChannelProvider* makeProvider(const VqChannelProviderConf& conf);
    /* Closes and releases a provider (null ignored). Released from inside
       one of its own deliveries, it is freed when that delivery returns. */
    static void releaseProvider(VqChannelProvider* provider);
};

} // namespace vqconspi

#endif
