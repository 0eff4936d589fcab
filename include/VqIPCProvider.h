#ifndef VQ_IPC_PROVIDER_H
#define VQ_IPC_PROVIDER_H

/* The IPC provider: puts a 19-byte header (01 01, big-endian total length,
   nine zero bytes, big-endian provider id) in front of each channel packet
   and sends it over a TCP/IP transport. Providers whose transport settings
   are equal share one control block and so one connection; the control
   block routes incoming packets by the provider id.

   Lifetimes: providers and control blocks are counted. A delivery, a send
   and a closing each hold what they are inside, so nothing is freed under
   them; a control block closed inside one of its own deliveries is freed
   when the delivery returns, its transport when the receiver thread ends.

   Locks, outermost first: a provider's mutex, cscblist(), a control
   block's registrationLock, its providersLock; the transport's locks
   innermost. None is held while a receiver is called or while a receiver
   thread is joined. */

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

#include <pthread.h>

#include "KivLock.h"
#include "VqChannelProvider.h"
#include "VqTransport.h"
#include "vq_export.h"

namespace vqipcpr {

class VqIPCCB;

class VQ_EXPORT VqIPCProviderConf : public vqconspi::VqChannelProviderConf {
public:
    static const int IPCPROVIDER_HEADERLEN = 19;
    static const int IPCPROVIDER_VERSION = 257;
    static const int IPCPROVIDER_ID = 1;
    static const char* const DEFAULTHOST;
    static const char* const IPCPROVIDER_DESCRIPTION;

    /* Sizes in bytes of channel packets; positive ones get the header
       added, negative ones lose it (saturating). */
    VqIPCProviderConf(unsigned port, int expected, int max);
    VqIPCProviderConf(unsigned port, const char* host, int expected, int max);
    VqIPCProviderConf(const VqIPCProviderConf& other);
    VqIPCProviderConf& operator=(const VqIPCProviderConf& other);
    ~VqIPCProviderConf() override;

    unsigned port;
    char* host; /* owned; null when none */
    int expectedPacketSize;
    int maxPacketSize;

private:
    void InitBufferParameters(int expected, int max);
};

class VQ_EXPORT VqIPCProvider : public vqconspi::VqChannelProvider {
public:
    enum { IPC_STATE_CREATED = 0, IPC_STATE_INITIALIZED = 1, IPC_STATE_CLOSED = 2 };
    enum {
        IPC_OK = 0,
        IPC_ERR_CLOSED = -1,
        IPC_ERR_BAD_CONF = -3,
        IPC_ERR_NO_CONTROL_BLOCK = -4,
        IPC_ERR_NOT_INITIALIZED = -5,
        IPC_ERR_TRANSPORT = -6,
    };

    VqIPCProvider();
    ~VqIPCProvider() override;
    VqIPCProvider(const VqIPCProvider&) = delete;
    VqIPCProvider& operator=(const VqIPCProvider&) = delete;

    /* 0, -1 closed, -3 not an IPC configuration, -4 no control block. */
    int init(const vqconspi::VqChannelProviderConf& conf) override;
    int init(const vqconspi::VqChannelProviderConf& conf,
             vqconspi::VqProviderPacketReceiver& receiver) override;
    /* Once: unregisters from the control block (freeing it when this was
       its last provider). Then waits until a delivery running on another
       thread has returned, so the receiver may be destroyed afterwards: call
       it without holding a lock the receiver's packetReceived takes. */
    void close() override;
    /* 0, -1 closed, -5 not initialised, -6 transport failure. */
    int sendPacket(const char* buffer, unsigned room, unsigned length) override;
    int registerPacketReceiver(vqconspi::VqProviderPacketReceiver& receiver) override;
    void unregisterPacketReceiver() override;
    const vqconspi::VqChannelProviderConf& getConf() const override;
    vqtrapi::VqTransport* getTransport() const override;

    /* Closes; when this call closed it, tells the receiver (code -1). */
    void closeAndNotify(int code);
    /* One packet for this provider, from the control block. */
    void processPacket(const char* data, unsigned length);

    int getProviderId() const;

    /* Counting: the maker's reference is dropped by releaseProvider. */
    void addRef();
    void release();

private:
    int initImpl(const vqconspi::VqChannelProviderConf& conf,
                 vqconspi::VqProviderPacketReceiver* receiver);
    /* With `told`, also the receiver to tell, held when it can be. */
    bool closeOnce(vqconspi::VqProviderPacketReceiver** told = nullptr,
                   vqconspi::VqDeliveryHold** held = nullptr);
    void waitForDeliveries();

    int state;
    int providerId;
    VqIPCProviderConf conf;
    vqconspi::VqProviderPacketReceiver* receiver;
    VqIPCCB* controlBlock;
    mutable KivLock mutex;
    std::atomic<int> references;
    /* The delivery in progress, if any (one receiver thread per control
       block, so at most one). */
    std::mutex deliveryMutex;
    std::condition_variable deliveryDone;
    bool delivering;
    pthread_t deliveringThread;
};

class VQ_EXPORT VqIPCCB : public vqtrapi::VqPacketReceiver {
public:
    enum { CB_STATE_INITIALIZED = 0, CB_STATE_CLOSED = 1 };

    /* An open control block whose transport settings equal conf, else a
       new connected one; null when none can be made. The caller holds one
       reference (release()). */
    static VqIPCCB* getCB(const vqtrapi::VqTransportConf& conf);
    /* Unlinks cb when no provider is left and closes it (outside the list
       lock, so a delivery that opens or closes a channel cannot deadlock
       the join of the receiver thread). */
    static void freeCB(VqIPCCB& cb);
    static std::list<VqIPCCB*>& cblist();
    static KivLock& cscblist();
    /* The next provider id of the process. */
    static std::atomic<int> currProviderID;

    VqIPCCB();
    ~VqIPCCB() override;
    VqIPCCB(const VqIPCCB&) = delete;
    VqIPCCB& operator=(const VqIPCCB&) = delete;

    /* Creates and connects the transport; 0 or -1. */
    int init(const vqtrapi::VqTransportConf& conf);
    /* The new provider id, or -1 when the control block closed meanwhile. */
    int registerProvider(const VqIPCProvider& provider);
    void unregisterProvider(int id);
    int getProviderCount();
    vqtrapi::VqTransport* getTransport() const;
    /* Once: closes the transport (joining its receiver thread unless called
       on it) and forgets the providers. */
    void close();
    /* True (once) when no provider is left; the control block then takes
       no more providers. */
    bool closeIfNoProviders();

    void packetReceived(const char* data, unsigned length,
                        const vqtrapi::VqTransport& transport) override;
    void transportClosed(const vqtrapi::VqTransport& transport, int code) override;

    void addRef();
    void release();

private:
    bool isOpen();
    /* An open, still receiving control block with these settings, held. */
    static VqIPCCB* findOpen(const vqtrapi::VqTransportConf& conf);

    int state;
    std::map<int, VqIPCProvider*> providers;
    vqtrapi::VqTransport* transport; /* owned; released with the control block */
    KivLock registrationLock;
    KivLock providersLock;
    std::atomic<int> references;
    bool closeDone;
    bool unlinked;
};

} // namespace vqipcpr

#endif
