/*
 * Connects one channel to a service through a control block that providers with equal transport
 * settings share. Initialization obtains the block and registers with it; the id received there
 * goes into each outgoing header, and the block uses it to pick the provider for an incoming
 * packet. The state is changed under the mutex and never leaves closed; the mutex is released
 * before a packet is sent or delivered. An owner's close and a lost connection both go through
 * closeOnce, where only the first caller detaches from the block, but later callers still wait for
 * a running delivery.
 */
#include "VqIPCProvider.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "VqBigEndian.h"
#include "VqIPCTrace.h"
#include "VqTCPIPTransport.h"

namespace vqipcpr {

namespace {

const unsigned kHeader = VqIPCProviderConf::IPCPROVIDER_HEADERLEN;
// Room needed in front of a payload for this header and the transport's together; with that much,
// sendPacket can build the packet in place.
const unsigned kLowerHeaders = kHeader + vqtcpiptr::VqTCPIPTransportConf::TCPIPTR_HEADERLEN;
/* The options the IPC provider always gives its transports. */
const bool kFirstOption = true;
const int kSecondOption = 126;
const bool kThirdOption = true;
/* A control block found may close before the provider registers with it. */
const int kAttachAttempts = 3;

// Fills 19 bytes: two version bytes, a four-byte length at offset 2, nine zero bytes and the
// four-byte id at offset 15, the layout VqIPCCB::packetReceived reads. The argument packetLength
// is the payload alone; the stored value adds the header, since packetReceived compares that field
// with the size of the whole packet.
void WriteHeader(char* at, unsigned packetLength, int providerId)
{
    unsigned char* header = reinterpret_cast<unsigned char*>(at);
    header[0] = 1;
    header[1] = 1;
    VqPutBigEndian(header + 2, packetLength + kHeader, 4);
    std::memset(header + 6, 0, 9);
    VqPutBigEndian(header + 15, static_cast<uint32_t>(providerId), 4);
}

} // namespace

VqIPCProvider::VqIPCProvider()
    : state(IPC_STATE_CREATED), providerId(-1), conf(0, 0, 0), receiver(nullptr),
      controlBlock(nullptr), references(1), delivering(false), deliveringThread()
{
}

VqIPCProvider::~VqIPCProvider()
{
    close();
}

void VqIPCProvider::addRef()
{
    references.fetch_add(1, std::memory_order_relaxed);
}

void VqIPCProvider::release()
{
    // The acquire-release order makes writes by threads that dropped their reference earlier
    // visible to the thread that deletes.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

int VqIPCProvider::getProviderId() const
{
    KivAutoLock hold(mutex);
    return providerId;
}

int VqIPCProvider::init(const vqconspi::VqChannelProviderConf& providerConf)
{
    return initImpl(providerConf, nullptr);
}

int VqIPCProvider::init(const vqconspi::VqChannelProviderConf& providerConf,
                        vqconspi::VqProviderPacketReceiver& packetReceiver)
{
    return initImpl(providerConf, &packetReceiver);
}

int VqIPCProvider::initImpl(const vqconspi::VqChannelProviderConf& providerConf,
                            vqconspi::VqProviderPacketReceiver* packetReceiver)
{
    // The id is tested before the type, and a configuration that fails either test gives null,
    // which is refused below.
    const auto* ipc = providerConf.providerId == VqIPCProviderConf::IPCPROVIDER_ID
                          ? dynamic_cast<const VqIPCProviderConf*>(&providerConf)
                          : nullptr;
    if (!ipc) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; Cannot create provider - invalid configuration.");
        return IPC_ERR_BAD_CONF;
    }
    TR_LogFormat(VQ_IPC_SETUP, "IPC provider; initializing...");
    KivAutoLock hold(mutex);
    // A repeated init succeeds without looking at the new settings or the new receiver; the first
    // ones stay in force.
    if (state == IPC_STATE_INITIALIZED)
        return IPC_OK;
    if (state == IPC_STATE_CLOSED) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; the provider is closed.");
        return IPC_ERR_CLOSED;
    }
    conf = *ipc;
    // Without a receiver argument, one set earlier through registerPacketReceiver is kept.
    if (packetReceiver)
        receiver = packetReceiver;
    const vqtcpiptr::VqTCPIPTransportConf transportConf(
        conf.port, conf.host ? conf.host : VqIPCProviderConf::DEFAULTHOST, kFirstOption,
        kSecondOption, kThirdOption, conf.expectedPacketSize, conf.maxPacketSize);
    VqIPCCB* cb = nullptr;
    int id = -1;
    // A block found open can lose its last provider and close before registerProvider runs, which
    // then returns -1. The reference from getCB is dropped and another block requested, so after
    // the loop cb is set only together with a valid id. On failure the state is still created, and
    // init may be called again.
    for (int attempt = 0; attempt < kAttachAttempts && id < 0; ++attempt) {
        cb = VqIPCCB::getCB(transportConf);
        if (!cb)
            break;
        id = cb->registerProvider(*this);
        if (id < 0) {
            cb->release();
            cb = nullptr;
        }
    }
    if (!cb) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; Cannot create control block.");
        return IPC_ERR_NO_CONTROL_BLOCK;
    }
    // The block can already route packets or a closing notice to this provider, but those calls
    // wait for the mutex held here and so find all three fields set. The reference from getCB now
    // belongs to controlBlock until closeOnce releases it.
    controlBlock = cb;
    providerId = id;
    state = IPC_STATE_INITIALIZED;
    return IPC_OK;
}

// The payload starts at buffer + room; the bytes before it are free for headers. With enough room
// the header is written into the caller's buffer despite the const, otherwise the payload is
// copied into a new one.
int VqIPCProvider::sendPacket(const char* buffer, unsigned room, unsigned length)
{
    VqIPCCB* cb;
    int id;
    {
        KivAutoLock hold(mutex);
        TR_LogFormat(VQ_IPC_SEND, "IPC provider [%d]; sending a packet..", providerId);
        if (state == IPC_STATE_CLOSED) {
            TR_LogFormat(VQ_IPC_ERROR,
                         "IPC provider; cannot send the packet, the provider is closed.");
            return IPC_ERR_CLOSED;
        }
        if (state != IPC_STATE_INITIALIZED) {
            TR_LogFormat(VQ_IPC_ERROR,
                         "IPC provider; cannot send the packet, the provider is not initialized.");
            return IPC_ERR_NOT_INITIALIZED;
        }
        /* The send runs without the mutex (the receiver thread may need it
           meanwhile); the reference keeps the control block and its
           transport alive until the send is over. */
        cb = controlBlock;
        cb->addRef();
        id = providerId;
    }
    int result = IPC_ERR_TRANSPORT;
    char* allocated = nullptr;
    // Checked before any sum is formed, so length + kHeader and length + kLowerHeaders cannot wrap
    // around. A null buffer is accepted for an empty payload only, and takes the copying branch.
    if (length > UINT_MAX - kLowerHeaders || (!buffer && length > 0)) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; cannot send the packet: bad length.");
    } else if (buffer && room >= kLowerHeaders) {
        // The header ends exactly where the payload begins; the transport is then given the
        // remaining room - kHeader bytes for its own header and a payload grown by kHeader.
        char* packet = const_cast<char*>(buffer) + room - kHeader;
        WriteHeader(packet, length, id);
        result = cb->getTransport()->sendPacket(buffer, room - kHeader, length + kHeader);
    } else {
        allocated = static_cast<char*>(std::malloc(static_cast<size_t>(length) + kLowerHeaders));
        if (allocated) {
            if (length > 0)
                std::memcpy(allocated + kLowerHeaders, buffer + room, length);
            WriteHeader(allocated + kLowerHeaders - kHeader, length, id);
            result = cb->getTransport()->sendPacket(allocated, kLowerHeaders - kHeader,
                                                    length + kHeader);
        }
    }
    std::free(allocated);
    cb->release();
    if (result != 0) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; error occured while sending the packet");
        return IPC_ERR_TRANSPORT;
    }
    return IPC_OK;
}

void VqIPCProvider::processPacket(const char* data, unsigned length)
{
    vqconspi::VqProviderPacketReceiver* told = nullptr;
    vqconspi::VqDeliveryHold* held = nullptr;
    int id;
    {
        KivAutoLock hold(mutex);
        id = providerId;
        TR_LogFormat(VQ_IPC_RECEIVE, "IPC provider [%d]; notified about incoming packet, len=%u.",
                     id, length);
        if (state == IPC_STATE_INITIALIZED && receiver) {
            told = receiver;
            /* A receiver held here outlives the delivery by itself; any
               other is waited for by close. */
            held = dynamic_cast<vqconspi::VqDeliveryHold*>(told);
            if (held) {
                held->holdForDelivery();
            } else {
                std::lock_guard<std::mutex> holdDelivery(deliveryMutex);
                // Set while the mutex is still held: a concurrent close either has already changed
                // the state, so nothing is delivered, or comes later and finds this flag. It is a
                // flag and not a count, so two threads must not deliver to one provider at once.
                delivering = true;
                deliveringThread = pthread_self();
            }
        }
    }
    if (!told) {
        TR_LogFormat(
            VQ_IPC_ERROR,
            "IPC provider [%d]; no receiver found for incoming packet, dropping the packet.", id);
        return;
    }
    try {
        told->packetReceived(data, length, *this);
    } catch (...) {
        TR_LogFormat(VQ_IPC_ERROR,
                     "IPC provider [%d]; an error occured while notifying the receiver.", id);
    }
    if (held) {
        held->endDelivery();
        return;
    }
    {
        std::lock_guard<std::mutex> holdDelivery(deliveryMutex);
        delivering = false;
    }
    deliveryDone.notify_all();
}

void VqIPCProvider::waitForDeliveries()
{
    std::unique_lock<std::mutex> holdDelivery(deliveryMutex);
    // A receiver may close the provider from inside its own packetReceived; waiting there for that
    // same delivery to end would never finish, so the delivering thread passes straight through.
    deliveryDone.wait(holdDelivery, [this] {
        return !delivering || pthread_equal(deliveringThread, pthread_self()) != 0;
    });
}

bool VqIPCProvider::closeOnce(vqconspi::VqProviderPacketReceiver** told,
                              vqconspi::VqDeliveryHold** held)
{
    VqIPCCB* cb = nullptr;
    int id = -1;
    bool closedHere = false;
    {
        KivAutoLock hold(mutex);
        if (state != IPC_STATE_CLOSED) {
            closedHere = true;
            state = IPC_STATE_CLOSED;
            cb = controlBlock;
            controlBlock = nullptr;
            id = providerId;
            /* Held before anyone else can close and free the receiver. */
            if (told) {
                *told = receiver;
                *held = dynamic_cast<vqconspi::VqDeliveryHold*>(receiver);
                if (*held)
                    (*held)->holdForDelivery();
            }
        }
    }
    if (closedHere) {
        TR_LogFormat(VQ_IPC_CLOSE, "IPC provider [%d]; closing...", id);
        /* Without the mutex: freeing the control block may join its
           receiver thread, which may be waiting for the mutex. */
        if (cb) {
            // Unregistering comes first because freeCB shuts the block only when no provider is
            // left. The release afterwards gives up the reference taken in initImpl, so the block
            // stays valid through both calls.
            cb->unregisterProvider(id);
            VqIPCCB::freeCB(*cb);
            cb->release();
        }
    }
    waitForDeliveries();
    return closedHere;
}

void VqIPCProvider::close()
{
    closeOnce();
}

void VqIPCProvider::closeAndNotify(int)
{
    vqconspi::VqProviderPacketReceiver* told = nullptr;
    vqconspi::VqDeliveryHold* held = nullptr;
    // If the owner closed first, closeOnce returns false and the receiver is not told. Otherwise
    // it gets -1, whatever code the transport reported.
    if (!closeOnce(&told, &held) || !told)
        return;
    try {
        told->providerClosed(*this, -1);
    } catch (...) {
        TR_LogFormat(VQ_IPC_ERROR, "IPC provider; an error occured while notifying the receiver.");
    }
    if (held)
        held->endDelivery();
}

// Takes effect with the next packet; a delivery under way keeps the receiver it has already
// picked.
int VqIPCProvider::registerPacketReceiver(vqconspi::VqProviderPacketReceiver& packetReceiver)
{
    KivAutoLock hold(mutex);
    receiver = &packetReceiver;
    return IPC_OK;
}

void VqIPCProvider::unregisterPacketReceiver()
{
    KivAutoLock hold(mutex);
    receiver = nullptr;
}

const vqconspi::VqChannelProviderConf& VqIPCProvider::getConf() const
{
    return conf;
}

vqtrapi::VqTransport* VqIPCProvider::getTransport() const
{
    KivAutoLock hold(mutex);
    // Null before a successful init and again once closing has begun.
    return controlBlock ? controlBlock->getTransport() : nullptr;
}

} // namespace vqipcpr
