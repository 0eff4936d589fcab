/*
 * Owns one connected client socket and remembers its peer's numeric address and port. Sending and
 * receiving go to the VqAgentTli_TCP functions, which get the address of the socket member. The
 * destructor closes a socket that is still open.
 */
#include "VqAgentTliClientSocketProvider.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "VqAgentTliIO.h"
#include "VqPortable.h"

namespace {
const int kGracefulLingerSeconds = 10;
const socklen_t kPeerAddressSize = 128;
const size_t kServiceTextSize = 32;
} // namespace

CVqAgentTliClientSocketProvider::CVqAgentTliClientSocketProvider(int s)
    : peerPort(0), socket(s)
{
    peerHost[0] = '\0';
    // The result is not needed: if the look-up fails, the host stays empty and the port 0, while
    // the socket is kept.
    Init(s);
}

CVqAgentTliClientSocketProvider::~CVqAgentTliClientSocketProvider()
{
    if (socket != -1)
        CloseConnection(false);
}

int CVqAgentTliClientSocketProvider::Init(int s)
{
    if (s == -1)
        return -1;
    sockaddr_storage address;
    static_assert(sizeof address >= kPeerAddressSize, "room for any peer address");
    socklen_t length = kPeerAddressSize;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    // Filled locally first, so a failed look-up leaves the members unchanged.
    char host[PeerHostSize];
    char service[kServiceTextSize];
    // The flags ask for numeric text, so no name look-up is made and atoi can read the port: "443"
    // gives 443.
    if (VqGetNameInfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return -1;
    std::memcpy(peerHost, host, sizeof peerHost);
    peerHost[PeerHostSize - 1] = '\0';
    peerPort = std::atoi(service);
    return 0;
}

int CVqAgentTliClientSocketProvider::SendMsg(unsigned char* data, int length)
{
    return VqAgentTli_TCPSendMsg(&socket, data, length);
}

int CVqAgentTliClientSocketProvider::ReceiveBuffer(CVqTliBuffer& buf, int timeoutSeconds)
{
    return VqAgentTli_TCPReceiveBuf(&socket, &buf, timeoutSeconds);
}

int CVqAgentTliClientSocketProvider::ReceiveMsg(unsigned char* buf, int size, int timeoutSeconds)
{
    return VqAgentTli_TCPReceiveMsg(&socket, buf, size, timeoutSeconds);
}

unsigned char* CVqAgentTliClientSocketProvider::Allocate_TLI_Buffer(int n)
{
    return static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(n));
}

void CVqAgentTliClientSocketProvider::Free_TLI_Buffer(unsigned char* p)
{
    VqAgentTli_FreeBuffer(p);
}

void CVqAgentTliClientSocketProvider::CloseConnection(bool graceful)
{
    if (socket != -1) {
        linger lingerOption;
        lingerOption.l_onoff = 1;
        // With 0 seconds close drops unsent data and resets the connection; otherwise it may wait
        // up to 10 seconds for that data to go out.
        lingerOption.l_linger = graceful ? kGracefulLingerSeconds : 0;
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
        ::close(socket);
    }
    // Marks the socket as closed, so a second call or the destructor won't close a descriptor
    // number that may since have been reused.
    socket = -1;
    peerPort = 0;
    peerHost[0] = '\0';
}
