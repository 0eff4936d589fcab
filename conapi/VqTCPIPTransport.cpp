/*
 * Connects a stream socket, frames outgoing packets and manages the life of the thread that reads
 * incoming ones. A transport goes from created through initialized to closed, and closed is final.
 * stateLock guards the state, the receiver and the thread flags; sendLock guards the use and
 * replacement of the descriptor by senders and closers. Where both are needed, stateLock is taken
 * first. When the peer goes away the receiver thread only shuts the socket down; the next failing
 * sendPacket closes the transport and tells the receiver.
 */
#include "VqTCPIPTransport.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VqBigEndian.h"
#include "VqConModThread.h"
#include "VqFrameAssembler.h"
#include "VqPortable.h"
#include "VqReceiverThreadMark.h"
#include "VqSendAll.h"
#include "VqTCPIPTransportTrace.h"

// Holds the id of the receiver thread started last, whichever transport it belongs to.
unsigned long tid = 0;

namespace vqtcpiptr {

namespace {

const unsigned kHeader = VqTCPIPTransportConf::TCPIPTR_HEADERLEN;

void CreateInitializerOnce()
{
    // A function-local static is constructed once even when several threads create their first
    // transport together.
    static VqTCPIPTransportInitializer once;
    (void)once;
}

const char* HostText(const char* address)
{
    return address ? address : "";
}

} // namespace

VqTCPIPTransportInitializer::VqTCPIPTransportInitializer() = default;
VqTCPIPTransportInitializer::~VqTCPIPTransportInitializer() = default;

// The assembler may be null after a failed allocation; init checks for that, since the constructor
// reports nothing.
VqTCPIPTransport::VqTCPIPTransport()
    : state(STATE_CREATED), socket(-1), receiver(nullptr), receiverThread(nullptr), notified(false),
      stopReceiver(false), receiverJoined(false), releaseOnExit(false), receiverEnded(false),
      frames(new (std::nothrow) VqFrameAssembler), initialSize(0), maxSize(0)
{
    CreateInitializerOnce();
}

VqTCPIPTransport::~VqTCPIPTransport()
{
    // Must come first: the receiver thread uses frames, and closetr waits for it where it may.
    // Where it may not wait, releaseWhenReceiverEnds passes the deletion to that thread instead.
    closetr();
    delete receiverThread;
    delete frames;
}

const vqtrapi::VqTransportConf& VqTCPIPTransport::getConf() const
{
    return conf;
}

int VqTCPIPTransport::init(const vqtrapi::VqTransportConf& transportConf)
{
    return initImpl(transportConf, nullptr);
}

int VqTCPIPTransport::init(const vqtrapi::VqTransportConf& transportConf,
                           vqtrapi::VqPacketReceiver& packetReceiver)
{
    return initImpl(transportConf, &packetReceiver);
}

int VqTCPIPTransport::initImpl(const vqtrapi::VqTransportConf& transportConf,
                               vqtrapi::VqPacketReceiver* packetReceiver)
{
    const auto* tcpip = transportConf.transportId == VqTCPIPTransportConf::TCPIPTR_ID
                            ? dynamic_cast<const VqTCPIPTransportConf*>(&transportConf)
                            : nullptr;
    if (!tcpip) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; Cannot create transport - invalid configuration.");
        return TR_ERR_BAD_CONF;
    }
    TR_LogFormat(VQ_TCPIP_SETUP, "TCP/IP; creating...");
    KivAutoLock hold(stateLock);
    // A second init succeeds without looking at the new configuration or receiver.
    if (state == STATE_INITIALIZED)
        return TR_OK;
    if (state == STATE_CLOSED) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; transport is closed.");
        return TR_ERR_CLOSED;
    }
    conf = *tcpip;
    // The limit is settled first because the initial buffer size is derived from it.
    maxSize = VqFrameAssembler::Cap(conf.maxSize);
    initialSize = VqFrameAssembler::FirstSize(conf.expectedSize, maxSize);
    if (!frames || (!frames->allocated() && !frames->allocate(initialSize, maxSize))) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; failed to allocate the default receive buffer.");
        return TR_ERR_FAILURE;
    }
    const int connected = connectSocket();
    if (connected != TR_OK)
        return connected;
    // With no receiver given, one registered before init is kept; with none at all, the thread
    // starts later, in registerPacketReceiver.
    if (packetReceiver)
        receiver = packetReceiver;
    if (receiver && !receiverThread && startReceiver() != 0) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; Error while starting the receiver thread.");
        stopReceiver = true;
        receiver = nullptr;
        // Taken inside stateLock, as in connectSocket. Taking stateLock while holding sendLock
        // would allow two threads to block each other.
        KivAutoLock holdSend(sendLock);
        ::close(socket);
        socket = -1;
        return TR_ERR_FAILURE;
    }
    // Set last, so that every failure above leaves the transport refusing to send.
    state = STATE_INITIALIZED;
    TR_LogFormat(VQ_TCPIP_SETUP, "TCP/IP; created.");
    return TR_OK;
}

// Called with stateLock held. Tries the resolved addresses in order, IPv4 or IPv6, and keeps the
// first socket that connects; each failed candidate is closed before the next is tried.
int VqTCPIPTransport::connectSocket()
{
    char portText[24];
    std::snprintf(portText, sizeof portText, "%u", conf.port);
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (VqGetAddrInfo(conf.address, portText, &hints, &results) != 0 || !results) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; failed to resolve %s.", HostText(conf.address));
        return TR_ERR_RESOLVE;
    }
    TR_LogFormat(VQ_TCPIP_SETUP, "TCP/IP transport; connecting to %s:%u", HostText(conf.address),
                 conf.port);
    int connected = -1;
    for (const addrinfo* entry = results; entry && connected < 0; entry = entry->ai_next) {
        const int candidate = ::socket(entry->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (candidate < 0)
            continue;
        if (::connect(candidate, entry->ai_addr, entry->ai_addrlen) == 0)
            connected = candidate;
        else
            ::close(candidate);
    }
    // Freed only after the loop, as connect reads the addresses out of this list.
    VqFreeAddrInfo(results);
    if (connected < 0) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; an error occured while connecting to %s:%u.",
                     HostText(conf.address), conf.port);
        return TR_ERR_CONNECT;
    }
    KivAutoLock holdSend(sendLock);
    socket = connected;
    return TR_OK;
}

// Called with stateLock held, which keeps the new thread waiting at the start of receive until the
// fields below are set. On failure receiverThread stays null, so a later registration can try
// again.
int VqTCPIPTransport::startReceiver()
{
    auto* thread = new (std::nothrow) vqconapiutils::ConModThread(&ReceiverHandler, this);
    if (!thread || thread->start() != 0) {
        delete thread;
        return -1;
    }
    receiverThread = thread;
    receiverJoined = false;
    receiverEnded = false;
    __atomic_store_n(&tid, thread->getId(), __ATOMIC_RELAXED);
    return 0;
}

int VqTCPIPTransport::registerPacketReceiver(vqtrapi::VqPacketReceiver& packetReceiver)
{
    TR_LogFormat(VQ_TCPIP_SETUP, "TCP/IP; registering receiver...");
    KivAutoLock hold(stateLock);
    // On a running transport this just swaps the receiver: the next frame goes to the new one.
    receiver = &packetReceiver;
    /* Before init the thread starts with the connection; once closed there
       is nothing to read. */
    if (receiverThread || state != STATE_INITIALIZED)
        return TR_OK;
    // An earlier failed start leaves this true, which would end the new thread's loop at once.
    stopReceiver = false;
    if (startReceiver() != 0) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP; Error while starting the receiver thread.");
        stopReceiver = true;
        receiver = nullptr;
        return TR_ERR_FAILURE;
    }
    return TR_OK;
}

void VqTCPIPTransport::unregisterPacketReceiver()
{
    TR_LogFormat(VQ_TCPIP_SETUP, "TCP/IP; unregistering receiver...");
    KivAutoLock hold(stateLock);
    // The thread keeps reading; frames that arrive while there is no receiver are consumed
    // undelivered.
    receiver = nullptr;
}

// The payload starts at buffer + room, and the room bytes before it are free for headers. If they
// suffice, the header is written there, over whatever they held, and nothing is copied; otherwise
// header and payload are joined in a temporary block.
int VqTCPIPTransport::sendPacket(const char* buffer, unsigned room, unsigned length)
{
    TR_LogFormat(VQ_TCPIP_SEND, "TCP/IP transport; sending packet...");
    int current;
    {
        KivAutoLock hold(stateLock);
        current = state;
    }
    if (current == STATE_CLOSED) {
        TR_LogFormat(VQ_TCPIP_ERROR,
                     "TCP/IP transport; error while sending the packet: the transport is closed.");
        return TR_ERR_CLOSED;
    }
    if (current != STATE_INITIALIZED) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP transport; error while sending the packet: the "
                                     "transport is not initialized.");
        return TR_ERR_NOT_INITIALIZED;
    }
    // Keeps length + kHeader from wrapping round. A null buffer is accepted with length 0 and
    // sends a bare header.
    if (length > UINT_MAX - kHeader || (!buffer && length > 0)) {
        TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP transport; cannot send the packet: bad length.");
        return TR_ERR_FAILURE;
    }
    char* allocated = nullptr;
    char* frame;
    // If kHeader is 10 and room 16, the frame starts at buffer + 6 and the payload follows at
    // buffer + 16.
    if (buffer && room >= kHeader) {
        /* The caller keeps room free in front of the payload for us. */
        frame = const_cast<char*>(buffer) + room - kHeader;
    } else {
        allocated = static_cast<char*>(std::malloc(static_cast<size_t>(length) + kHeader));
        if (!allocated) {
            TR_LogFormat(VQ_TCPIP_ERROR,
                         "TCP/IP transport; unable to allocate memory for sendbuf.");
            return TR_ERR_FAILURE;
        }
        if (length > 0)
            std::memcpy(allocated + kHeader, buffer + room, length);
        frame = allocated;
    }
    unsigned char* header = reinterpret_cast<unsigned char*>(frame);
    header[0] = 1;
    header[1] = 1;
    // The length on the wire counts the header too; the receiving side rejects a packet said to be
    // shorter than its header.
    VqPutBigEndian(header + 2, length + kHeader, 4);
    std::memset(header + 6, 0, 4);
    bool open;
    bool sent = false;
    {
        // Held for the whole frame, so frames of two senders cannot mix and closetr cannot close
        // the descriptor in the middle of a send.
        KivAutoLock holdSend(sendLock);
        open = socket >= 0;
        if (open)
            sent = VqSendAll(socket, frame, static_cast<size_t>(length) + kHeader);
    }
    std::free(allocated);
    if (!open) {
        /* Closed by another thread after the state was read. */
        TR_LogFormat(VQ_TCPIP_ERROR,
                     "TCP/IP transport; error while sending the packet: the transport is closed.");
        return TR_ERR_CLOSED;
    }
    if (!sent) {
        TR_LogFormat(VQ_TCPIP_ERROR,
                     "TCP/IP transport; an unknown error occured while sending a packet.");
        /* The receiver may release this transport while it is told. */
        closeAndNotify(TR_ERR_FAILURE);
        return TR_ERR_FAILURE;
    }
    return TR_OK;
}

// Closes in three steps: mark the state and choose who joins, shut the socket down to wake blocked
// calls, then close the descriptor once the receiver thread is finished with it. It may be called
// repeatedly and from several threads, including the receiver thread itself, which goes on to
// close without joining.
void VqTCPIPTransport::closetr()
{
    vqconapiutils::ConModThread* toJoin = nullptr;
    bool first;
    int fd;
    {
        KivAutoLock hold(stateLock);
        first = state != STATE_CLOSED;
        state = STATE_CLOSED;
        stopReceiver = true;
        /* Another transport's receiver thread never waits for this one's:
           the two could be closing each other. */
        if (receiverThread && !receiverJoined && !receiverThread->isCurrent() &&
            (receiverEnded || !VqOnReceiverThread())) {
            // Claimed under the lock, so only one closer joins the thread.
            receiverJoined = true;
            toJoin = receiverThread;
        }
        /* Only the first closer reads it: that one alone clears it. */
        fd = first ? socket : -1;
    }
    if (first) {
        TR_LogFormat(VQ_TCPIP_CLOSE, "TCP/IP transport; closing transport...");
        /* Ends a recv or send blocked on the socket; the descriptor stays
           open until the receiver thread is done with it, so its number
           cannot be reused under it. */
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (toJoin) {
        TR_LogFormat(VQ_TCPIP_CLOSE,
                     "TCP/IP transport; waiting for the receiver thread to finish...");
        const int joined = toJoin->join();
        TR_LogFormat(VQ_TCPIP_CLOSE, "TCP/IP transport; waiting is over. return status = %d",
                     joined);
    }
    {
        /* Another closer may still be joining it, or it may belong to a
           receiver thread that could not be waited for: then the socket is
           closed once that thread is done with it. */
        KivAutoLock hold(stateLock);
        // The descriptor is then closed by the closer that joins or by a later closetr, such as
        // the destructor's.
        if (receiverThread && !receiverEnded && !receiverThread->isCurrent())
            return;
    }
    KivAutoLock holdSend(sendLock);
    // A later closer with nothing left to close leaves quietly.
    if (socket < 0 && !first)
        return;
    if (socket >= 0 && ::close(socket) != 0)
        TR_LogFormat(VQ_TCPIP_ERROR, "An error occured while closing the socket");
    socket = -1;
    TR_LogFormat(VQ_TCPIP_CLOSE, "TCP/IP transport; closed.");
}

// Sends failing on several threads all come here, but notified lets only the first one through, so
// transportClosed is called at most once.
void VqTCPIPTransport::closeAndNotify(int code)
{
    {
        KivAutoLock hold(stateLock);
        if (notified)
            return;
        notified = true;
    }
    closetr();
    vqtrapi::VqPacketReceiver* told;
    {
        KivAutoLock hold(stateLock);
        // Taken out under the lock and called outside it, so the receiver can call back into the
        // transport.
        told = receiver;
        receiver = nullptr;
    }
    if (!told) {
        TR_LogFormat(VQ_TCPIP_WARNING, "Cannot notify not-initialized receiver.");
        return;
    }
    /* Nothing of this transport is touched after the call: the receiver may
       release it. */
    try {
        told->transportClosed(*this, code);
    } catch (...) {
        TR_LogFormat(VQ_TCPIP_ERROR, "Error occured while notifying the receiver.");
    }
}

// True means the receiver thread will delete the transport and the caller must leave it alone;
// false means the caller deletes it. The former happens when called from that thread itself or
// from another transport's receiver thread, neither of which can wait for it to end.
bool VqTCPIPTransport::releaseWhenReceiverEnds()
{
    closetr();
    KivAutoLock hold(stateLock);
    // No thread was started, a closer has claimed the join, or the loop is over: nobody is left to
    // take on the deletion.
    if (!receiverThread || receiverJoined || receiverEnded)
        return false;
    if (!receiverThread->isCurrent() && !VqOnReceiverThread())
        return false;
    releaseOnExit = true;
    return true;
}

bool VqTCPIPTransport::readable()
{
    KivAutoLock hold(stateLock);
    // An initialized transport whose thread was not started yet counts as readable; one whose loop
    // has ended does not, even before closetr changes the state.
    return state == STATE_INITIALIZED && !(receiverThread && receiverEnded);
}

vqtrapi::VqPacketReceiver* VqTCPIPTransport::currentReceiver()
{
    KivAutoLock hold(stateLock);
    return receiver;
}

bool VqTCPIPTransport::stopRequested()
{
    KivAutoLock hold(stateLock);
    return stopReceiver;
}

} // namespace vqtcpiptr
