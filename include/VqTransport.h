#ifndef VQ_TRANSPORT_H
#define VQ_TRANSPORT_H

/* The transport layer of the connection API: one connection to a local
   service carrying whole packets, and the receiver it hands incoming
   packets to. */

#include "vq_export.h"

namespace vqtrapi {

class VqTransport;

/* Settings of one transport; the kind decides which transport is made. */
class VQ_EXPORT VqTransportConf {
public:
    VqTransportConf(int transportId, int version, const char* description, unsigned headerLength);
    virtual ~VqTransportConf();
    /* Equal settings share one connection. */
    virtual bool operator==(const VqTransportConf& other) const = 0;

    int transportId;
    int version;
    char description[256];
    unsigned headerLength;
};

/* Told about every complete incoming packet and about the transport's
   closing. Called on the transport's receiver thread (packetReceived) or on
   a sending thread whose send failed (transportClosed). */
class VQ_EXPORT VqPacketReceiver {
public:
    virtual ~VqPacketReceiver();
    virtual void packetReceived(const char* payload, unsigned length,
                                const VqTransport& transport) = 0;
    virtual void transportClosed(const VqTransport& transport, int code) = 0;
};

class VQ_EXPORT VqTransport {
public:
    virtual ~VqTransport();
    virtual int init(const VqTransportConf& conf) = 0;
    virtual int init(const VqTransportConf& conf, VqPacketReceiver& receiver) = 0;
    virtual void closetr() = 0;
    /* room: bytes free in front of the length payload bytes at buffer; the
       transport may write its header there. */
    virtual int sendPacket(const char* buffer, unsigned room, unsigned length) = 0;
    virtual int registerPacketReceiver(VqPacketReceiver& receiver) = 0;
    virtual void unregisterPacketReceiver() = 0;
    virtual const VqTransportConf& getConf() const = 0;

    /* A new transport of the configuration's kind, or null. */
    static VqTransport* makeTransport(const VqTransportConf& conf);
    /* Releases a transport (null ignored). Released on its own receiver
       thread (from inside a delivery), it is closed at once and freed when
       that thread has ended. */
    static void releaseTransport(VqTransport* transport);
};

} // namespace vqtrapi

#endif
