#ifndef VQ_TCPIP_TRANSPORT_H
#define VQ_TCPIP_TRANSPORT_H

/* The TCP/IP transport of the connection API: one TCP connection with a
   10-byte frame (01 01, big-endian total length, four zero bytes) around
   every packet, and a receiver thread that reassembles incoming frames and
   hands each payload to the packet receiver. */

#include "KivLock.h"
#include "VqTransport.h"
#include "vq_export.h"

namespace vqconapiutils {
class ConModThread;
}
class VqFrameAssembler;

/* The id of the most recently started receiver thread. */
extern "C" VQ_EXPORT unsigned long tid;

namespace vqtcpiptr {

class VQ_EXPORT VqTCPIPTransportConf : public vqtrapi::VqTransportConf {
public:
    static const unsigned TCPIPTR_HEADERLEN = 10;
    static const int TCPIPTR_VERSION = 257;
    static const int TCPIPTR_ID = 1;
    static const char* const TCPIPTR_DESCRIPTION;

    VqTCPIPTransportConf();
    /* Positive sizes get the frame header added, others have it subtracted
       (saturating, never wrapping). */
    VqTCPIPTransportConf(unsigned port, const char* address, bool firstOption, int secondOption,
                         bool thirdOption, int expected, int max);
    VqTCPIPTransportConf(const VqTCPIPTransportConf& other);
    VqTCPIPTransportConf& operator=(const VqTCPIPTransportConf& other);
    ~VqTCPIPTransportConf() override;

    /* Same kind, version, port, address, first and third options and sizes;
       the second option is not compared. */
    bool operator==(const vqtrapi::VqTransportConf& other) const override;

    unsigned port;
    char* address; /* owned; null when none */
    bool firstOption;
    int secondOption;
    bool thirdOption;
    int expectedSize;
    int maxSize;
};

class VQ_EXPORT VqTCPIPTransport : public vqtrapi::VqTransport {
public:
    enum { STATE_CREATED = 0, STATE_INITIALIZED = 1, STATE_CLOSED = 2 };
    /* Results. */
    enum {
        TR_OK = 0,
        TR_ERR_CLOSED = -1,
        TR_ERR_BAD_CONF = -3,
        TR_ERR_NOT_INITIALIZED = -4,
        TR_ERR_RESOLVE = -6,
        TR_ERR_CONNECT = -7,
        TR_ERR_FAILURE = -11,
    };

    VqTCPIPTransport();
    /* Closes (joining the receiver thread unless called on it). */
    ~VqTCPIPTransport() override;
    VqTCPIPTransport(const VqTCPIPTransport&) = delete;
    VqTCPIPTransport& operator=(const VqTCPIPTransport&) = delete;

    /* 0; -1 closed, -3 not a TCP/IP configuration, -6 name not resolved,
       -7 nothing connected, -11 buffer or thread failure. */
    int init(const vqtrapi::VqTransportConf& conf) override;
    int init(const vqtrapi::VqTransportConf& conf, vqtrapi::VqPacketReceiver& receiver) override;
    /* Stops the receiver thread (stop flag and socket shutdown, never
       cancelled), joins it unless called on it, closes the socket. */
    void closetr() override;
    /* Sends one whole frame; 0, -1 closed, -4 not initialised, -11 failure
       (the transport is then closed and the receiver told). */
    int sendPacket(const char* buffer, unsigned room, unsigned length) override;
    int registerPacketReceiver(vqtrapi::VqPacketReceiver& receiver) override;
    void unregisterPacketReceiver() override;
    const vqtrapi::VqTransportConf& getConf() const override;

    /* Closes, then tells the receiver (once; the first call only). */
    void closeAndNotify(int code);

    /* Called by releaseTransport: closes the transport; true when its
       receiver thread, still running, frees it as it ends (the caller is
       that thread or another transport's, which must not wait for it). */
    bool releaseWhenReceiverEnds();
    /* Initialised and its receiver thread, if any, has not ended: packets
       can still arrive. */
    bool readable();

private:
    int initImpl(const vqtrapi::VqTransportConf& conf, vqtrapi::VqPacketReceiver* receiver);
    int connectSocket();
    /* Under stateLock. */
    int startReceiver();
    bool sendAll(const char* frame, size_t length);
    void shutdownSocket();
    vqtrapi::VqPacketReceiver* currentReceiver();
    bool stopRequested();
    /* The receiver thread's loop; true when the transport is to be freed by
       the thread. */
    bool receive();
    static void* ReceiverHandler(void* transport);

    KivLock stateLock;
    KivLock sendLock;
    int state;
    int socket; /* -1 when closed; changed only under sendLock */
    VqTCPIPTransportConf conf;
    vqtrapi::VqPacketReceiver* receiver;
    vqconapiutils::ConModThread* receiverThread;
    bool notified;
    bool stopReceiver;
    bool receiverJoined;
    bool releaseOnExit;
    bool receiverEnded;       /* the receiver thread is done with the socket */
    VqFrameAssembler* frames; /* the receive buffer; the receiver thread's alone */
    unsigned initialSize;
    unsigned maxSize; /* the cap */
};

/* Created once with the first transport, destroyed at exit. */
class VQ_EXPORT VqTCPIPTransportInitializer {
public:
    VqTCPIPTransportInitializer();
    ~VqTCPIPTransportInitializer();
};

} // namespace vqtcpiptr

#endif
