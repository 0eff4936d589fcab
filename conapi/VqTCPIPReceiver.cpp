/* The receiver thread of a TCP/IP transport. */
#include <cerrno>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "VqFrameAssembler.h"
#include "VqReceiverThreadMark.h"
#include "VqTCPIPTransport.h"
#include "VqTCPIPTransportTrace.h"

namespace vqtcpiptr {

// Runs on the thread that startReceiver creates. A true result from receive means
// releaseWhenReceiverEnds has left the object to this thread.
void* VqTCPIPTransport::ReceiverHandler(void* argument)
{
    auto* transport = static_cast<VqTCPIPTransport*>(argument);
    // Marks the thread before any delivery, so a closetr called from one knows not to wait for
    // other receiver threads. The cast fixes which base address is stored, as a void pointer
    // compares equal only to the same one.
    VqReceiverThreadTransport() = static_cast<vqtrapi::VqTransport*>(transport);
    if (transport->receive()) {
        /* Released from inside one of its own deliveries: nobody joins. */
        ::pthread_detach(::pthread_self());
        // If closetr had to leave the descriptor open for this thread, the destructor's own
        // closetr closes it here.
        delete transport;
    }
    return nullptr;
}

bool VqTCPIPTransport::receive()
{
    TR_LogFormat(VQ_TCPIP_RECEIVE, "TCP/IP transport; receiver thread started.");
    int fd;
    {
        // Waits until init or registerPacketReceiver, which start the thread under this lock, have
        // finished their bookkeeping.
        KivAutoLock hold(stateLock);
        fd = socket;
    }
    bool reading = true;
    while (reading && !stopRequested()) {
        switch (frames->next()) {
        case VqFrameAssembler::FRAME: {
            TR_LogFormat(VQ_TCPIP_RECEIVE, "Packet: ver=%d.%d len=%u", frames->versionMajor(),
                         frames->versionMinor(), frames->frameLength());
            // Fetched anew for each frame and called without stateLock, so the receiver may close
            // the transport or register another receiver from inside the delivery.
            vqtrapi::VqPacketReceiver* told = currentReceiver();
            if (!told) {
                TR_LogFormat(VQ_TCPIP_ERROR, "Can not notify not-initialized receiver.");
            } else {
                try {
                    told->packetReceived(frames->payload(), frames->payloadLength(), *this);
                } catch (...) {
                    TR_LogFormat(VQ_TCPIP_ERROR, "Error occured while notifying the receiver.");
                }
            }
            // Reached after a delivery, an exception and a missing receiver alike: one failed
            // delivery costs one packet, not the connection. It comes last because the payload is
            // handed out by frames.
            frames->consume();
            break;
        }
        case VqFrameAssembler::NEED_MORE: {
            size_t room = 0;
            char* into = frames->space(room);
            TR_LogFormat(VQ_TCPIP_RECEIVE, "TCP/IP transport; receiving...");
            // Blocks with no lock held; closetr can therefore take stateLock and end the call by
            // shutting the socket down, which shows up here as a count of 0, just like the peer
            // closing.
            ssize_t count;
            do
                count = ::recv(fd, into, room, 0);
            while (count < 0 && errno == EINTR);
            TR_LogFormat(VQ_TCPIP_RECEIVE, "TCP/IP transport; received data: len=%d",
                         static_cast<int>(count));
            if (count == 0) {
                TR_LogFormat(VQ_TCPIP_RECEIVE, "TCP/IP transport; shutdown sequence initiated.");
                reading = false;
            } else if (count < 0) {
                TR_LogFormat(VQ_TCPIP_ERROR, "TCP/IP transport; Socket error.");
                reading = false;
            } else {
                frames->received(static_cast<size_t>(count));
            }
            break;
        }
        case VqFrameAssembler::BAD_VERSION:
            TR_LogFormat(VQ_TCPIP_ERROR, "Received packet with incompatible protocol version.");
            reading = false;
            break;
        case VqFrameAssembler::BAD_LENGTH:
            TR_LogFormat(VQ_TCPIP_ERROR,
                         "Received packet shorter than its header (len=%u). Closing transport.",
                         frames->frameLength());
            reading = false;
            break;
        case VqFrameAssembler::OVER_LIMIT:
            TR_LogFormat(VQ_TCPIP_ERROR, "Packet size over limit. Closing transport.");
            reading = false;
            break;
        case VqFrameAssembler::NO_MEMORY:
            TR_LogFormat(VQ_TCPIP_ERROR,
                         "Packet size too big and alloc failed. Closing transport.");
            reading = false;
            break;
        }
    }
    bool release;
    {
        KivAutoLock hold(stateLock);
        /* A stream that can no longer be read is shut down, so the next send
           fails and reports the loss. Once closing has begun the descriptor
           belongs to closetr. */
        if (!stopReceiver)
            ::shutdown(fd, SHUT_RDWR);
        // Set and read under one hold of stateLock: releaseWhenReceiverEnds either sets
        // releaseOnExit before this point or finds receiverEnded and returns false, so exactly one
        // side deletes the transport.
        receiverEnded = true;
        release = releaseOnExit;
    }
    TR_LogFormat(VQ_TCPIP_RECEIVE, "TCP/IP transport; receiver thread finished.");
    return release;
}

} // namespace vqtcpiptr
