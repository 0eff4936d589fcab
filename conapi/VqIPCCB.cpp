#include <climits>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "VqBigEndian.h"
#include "VqIPCProvider.h"
#include "VqIPCTrace.h"
#include "VqTCPIPTransport.h"

namespace vqipcpr {

namespace {

const unsigned kHeader = VqIPCProviderConf::IPCPROVIDER_HEADERLEN;

/* A connection whose receiver thread has ended (the service went away or
   sent a bad frame) is not handed to a new channel: its first send would
   fail. */
bool StillReceiving(vqtrapi::VqTransport* transport)
{
    auto* tcpip = dynamic_cast<vqtcpiptr::VqTCPIPTransport*>(transport);
    return !tcpip || tcpip->readable();
}

/* The settings whose connection a thread is making. A second thread for
   equal settings waits for that connect instead of making its own. */
class ConnectClaim {
public:
    explicit ConnectClaim(const vqtrapi::VqTransportConf& conf) : conf(conf)
    {
        std::unique_lock<std::mutex> hold(lock());
        done().wait(hold, [&] {
            for (const vqtrapi::VqTransportConf* other : claims())
                if (*other == conf)
                    return false;
            return true;
        });
        claims().push_back(&conf);
    }
    ~ConnectClaim()
    {
        {
            std::lock_guard<std::mutex> hold(lock());
            claims().remove(&conf);
        }
        done().notify_all();
    }
    ConnectClaim(const ConnectClaim&) = delete;
    ConnectClaim& operator=(const ConnectClaim&) = delete;

private:
    /* Kept for the life of the process, like the list of control blocks. */
    static std::mutex& lock()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::condition_variable& done()
    {
        static auto* condition = new std::condition_variable;
        return *condition;
    }
    static std::list<const vqtrapi::VqTransportConf*>& claims()
    {
        static auto* list = new std::list<const vqtrapi::VqTransportConf*>;
        return *list;
    }

    const vqtrapi::VqTransportConf& conf;
};

} // namespace

std::atomic<int> VqIPCCB::currProviderID(0);

std::list<VqIPCCB*>& VqIPCCB::cblist()
{
    static auto* list = new std::list<VqIPCCB*>;
    return *list;
}

KivLock& VqIPCCB::cscblist()
{
    static auto* lock = new KivLock;
    return *lock;
}

VqIPCCB::VqIPCCB()
    : state(CB_STATE_CLOSED), transport(nullptr), references(1), closeDone(false), unlinked(false)
{
}

VqIPCCB::~VqIPCCB()
{
    close();
    /* On the transport's own receiver thread this only marks it: the thread
       frees it as it ends. */
    vqtrapi::VqTransport::releaseTransport(transport);
}

void VqIPCCB::addRef()
{
    references.fetch_add(1, std::memory_order_relaxed);
}

void VqIPCCB::release()
{
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool VqIPCCB::isOpen()
{
    KivAutoLock hold(registrationLock);
    return state == CB_STATE_INITIALIZED;
}

VqIPCCB* VqIPCCB::findOpen(const vqtrapi::VqTransportConf& conf)
{
    KivAutoLock hold(cscblist());
    for (VqIPCCB* cb : cblist()) {
        if (cb->isOpen() && cb->transport && cb->transport->getConf() == conf &&
            StillReceiving(cb->transport)) {
            cb->addRef();
            return cb;
        }
    }
    return nullptr;
}

VqIPCCB* VqIPCCB::getCB(const vqtrapi::VqTransportConf& conf)
{
    /* The connect runs outside the list lock, so a slow or unreachable
       service holds up only the channels that wait for that connection;
       one connection per settings still serves them all. */
    VqIPCCB* found = findOpen(conf);
    if (found)
        return found;
    ConnectClaim claim(conf);
    found = findOpen(conf);
    if (found)
        return found;
    VqIPCCB* cb = new (std::nothrow) VqIPCCB;
    bool linked = false;
    if (cb && cb->init(conf) == 0) {
        try {
            KivAutoLock hold(cscblist());
            cblist().push_back(cb);
            linked = true;
        } catch (...) {
        }
    }
    if (!linked) {
        TR_LogFormat(VQ_IPC_ERROR, "Control block; can't create control block instance.");
        if (cb)
            cb->release();
        return nullptr;
    }
    return cb;
}

void VqIPCCB::freeCB(VqIPCCB& cb)
{
    bool last;
    {
        KivAutoLock hold(cscblist());
        last = cb.closeIfNoProviders();
        if (last)
            cblist().remove(&cb);
    }
    /* Closing joins the receiver thread, whose delivery may be waiting for
       the list lock. */
    if (last)
        cb.close();
}

int VqIPCCB::init(const vqtrapi::VqTransportConf& conf)
{
    TR_LogFormat(VQ_IPC_SETUP, "Control block; initializing...");
    vqtrapi::VqTransport* made = vqtrapi::VqTransport::makeTransport(conf);
    if (!made || made->init(conf, *this) != 0) {
        TR_LogFormat(VQ_IPC_ERROR, "Control block; unable to create transport.");
        vqtrapi::VqTransport::releaseTransport(made);
        return -1;
    }
    KivAutoLock hold(registrationLock);
    transport = made;
    state = CB_STATE_INITIALIZED;
    return 0;
}

int VqIPCCB::registerProvider(const VqIPCProvider& provider)
{
    TR_LogFormat(VQ_IPC_SETUP, "Control block; registering provider...");
    KivAutoLock hold(registrationLock);
    if (state != CB_STATE_INITIALIZED)
        return -1;
    /* Unique in the process; never negative, which would read as failure. */
    const int id = currProviderID.fetch_add(1) & INT_MAX;
    try {
        KivAutoLock holdProviders(providersLock);
        providers[id] = const_cast<VqIPCProvider*>(&provider);
    } catch (...) {
        return -1;
    }
    TR_LogFormat(VQ_IPC_SETUP, "Control block; registered with id=%d", id);
    return id;
}

void VqIPCCB::unregisterProvider(int id)
{
    KivAutoLock hold(registrationLock);
    TR_LogFormat(VQ_IPC_CLOSE, "Control block; unregisterind provider with id=%d", id);
    KivAutoLock holdProviders(providersLock);
    providers.erase(id);
}

int VqIPCCB::getProviderCount()
{
    KivAutoLock hold(providersLock);
    return static_cast<int>(providers.size());
}

vqtrapi::VqTransport* VqIPCCB::getTransport() const
{
    return transport;
}

bool VqIPCCB::closeIfNoProviders()
{
    KivAutoLock hold(registrationLock);
    if (unlinked)
        return false;
    {
        KivAutoLock holdProviders(providersLock);
        if (!providers.empty())
            return false;
    }
    state = CB_STATE_CLOSED;
    unlinked = true;
    return true;
}

void VqIPCCB::close()
{
    {
        KivAutoLock hold(registrationLock);
        if (closeDone)
            return;
        closeDone = true;
        state = CB_STATE_CLOSED;
    }
    TR_LogFormat(VQ_IPC_CLOSE, "Control block; closing...");
    if (transport) {
        transport->unregisterPacketReceiver();
        transport->closetr();
    }
    KivAutoLock holdProviders(providersLock);
    providers.clear();
}

void VqIPCCB::packetReceived(const char* data, unsigned length, const vqtrapi::VqTransport&)
{
    /* A provider's close inside the delivery may drop every other
       reference: this one keeps the control block until the end. */
    addRef();
    TR_LogFormat(VQ_IPC_RECEIVE, "Control block; notified about incoming packet.");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!isOpen()) {
        TR_LogFormat(VQ_IPC_WARNING,
                     "Control block; cannot process incoming packet, the control block is closed.");
    } else if (length < kHeader) {
        TR_LogFormat(VQ_IPC_ERROR,
                     "Control block; received packet shorter than its header, len=%u. Ignoring the "
                     "packet.",
                     length);
    } else if (bytes[0] != 1 || bytes[1] != 1) {
        TR_LogFormat(VQ_IPC_ERROR, "Control block; Received packet with incompatible protocol "
                                   "version. Ignoring the packet.");
    } else {
        const unsigned packetLength = VqGetBigEndian(bytes + 2, 4);
        const unsigned id = VqGetBigEndian(bytes + 15, 4);
        TR_LogFormat(VQ_IPC_RECEIVE, "Control block; received packet; len=%u providerId=%u",
                     packetLength, id);
        if (packetLength != length) {
            TR_LogFormat(VQ_IPC_ERROR,
                         "Control block; packet length %u differs from the %u bytes received. "
                         "Ignoring the packet.",
                         packetLength, length);
        } else {
            VqIPCProvider* provider = nullptr;
            if (id <= static_cast<unsigned>(INT_MAX)) {
                KivAutoLock hold(providersLock);
                const auto found = providers.find(static_cast<int>(id));
                if (found != providers.end()) {
                    provider = found->second;
                    provider->addRef();
                }
            }
            if (!provider) {
                TR_LogFormat(VQ_IPC_WARNING,
                             "Control block; no provider found with id=%u. Dropping the packet.",
                             id);
            } else {
                try {
                    provider->processPacket(data + kHeader, length - kHeader);
                } catch (...) {
                    TR_LogFormat(VQ_IPC_ERROR,
                                 "Control block; an error occured while notifying the provider.");
                }
                provider->release();
            }
        }
    }
    release();
}

void VqIPCCB::transportClosed(const vqtrapi::VqTransport&, int code)
{
    addRef();
    TR_LogFormat(VQ_IPC_CLOSE,
                 "Control block; received notification about transport closing, tr err=%d", code);
    {
        /* No provider joins a dead connection; channels opened from now on
           get a new control block. */
        KivAutoLock hold(registrationLock);
        state = CB_STATE_CLOSED;
    }
    /* Each provider is held while it is closed and its channel told; a
       channel may release its provider meanwhile. */
    std::vector<VqIPCProvider*> closing;
    bool listed = true;
    {
        KivAutoLock hold(providersLock);
        try {
            closing.reserve(providers.size());
            for (const auto& entry : providers) {
                entry.second->addRef();
                closing.push_back(entry.second);
            }
        } catch (...) {
            for (VqIPCProvider* provider : closing)
                provider->release();
            closing.clear();
            listed = false;
        }
    }
    for (VqIPCProvider* provider : closing) {
        provider->closeAndNotify(code);
        provider->release();
    }
    /* Without memory for the list: one at a time, as each unregisters. */
    while (!listed) {
        VqIPCProvider* provider = nullptr;
        {
            KivAutoLock hold(providersLock);
            if (providers.empty())
                break;
            provider = providers.begin()->second;
            provider->addRef();
        }
        provider->closeAndNotify(code);
        provider->release();
    }
    release();
}

} // namespace vqipcpr
