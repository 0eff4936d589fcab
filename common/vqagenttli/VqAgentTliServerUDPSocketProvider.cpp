/*
 * Receives and sends datagrams over one UDP socket that the object owns once Init has been given
 * it. ReceiveMsg blocks for a datagram and returns the sender as numeric text and a port; SendTo
 * takes a destination in the same form, so a reply can go straight back. Both return the byte
 * count, or -1 with the reason in error, which they leave alone on success.
 */
#include "VqAgentTliServerUDPSocketProvider.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VqPortable.h"
#include "VqServerBind.h"

namespace {
const socklen_t kPeerAddressSize = 128;
const size_t kServiceTextSize = 32;
} // namespace

CVqAgentTliServerUDPSocketProvider::CVqAgentTliServerUDPSocketProvider() : socket(-1) {}

CVqAgentTliServerUDPSocketProvider::~CVqAgentTliServerUDPSocketProvider() { CloseConnection(); }

int CVqAgentTliServerUDPSocketProvider::InitializeSockets(int& error, unsigned short port,
                                                          int*& sockets, int& count)
{
    return VqBindWildcardSockets(SOCK_DGRAM, false, false, port, sockets, count, error);
}

int CVqAgentTliServerUDPSocketProvider::Init(int s)
{
    if (socket != -1 && socket != s)
        CloseConnection();
    socket = s;
    return 0;
}

int CVqAgentTliServerUDPSocketProvider::CloseConnection()
{
    if (socket == -1)
        return -1;
    ::shutdown(socket, SHUT_RDWR);
    int rc = ::close(socket);
    socket = -1;
    return rc;
}

int CVqAgentTliServerUDPSocketProvider::ReceiveMsg(int& error, void* buf, int size, char* host,
                                                   unsigned short& port)
{
    if (buf == nullptr || size < 0 || host == nullptr) {
        error = EINVAL;
        return -1;
    }
    pollfd entry = {socket, POLLIN, 0};
    int ready;
    // Waits without a time limit, and a signal restarts the wait instead of ending it. An error
    // condition on the socket also ends the wait; recvfrom then reports it.
    do
        ready = ::poll(&entry, 1, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        error = errno;
        return -1;
    }
    sockaddr_storage sender;
    static_assert(sizeof sender >= kPeerAddressSize, "room for any sender address");
    socklen_t length = kPeerAddressSize;
    // With no flags, a datagram longer than size is cut to size and the rest is lost without
    // notice. An empty datagram gives n = 0, which is a success.
    ssize_t n = ::recvfrom(socket, buf, static_cast<size_t>(size), 0,
                           reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
        error = errno;
        return -1;
    }
    char service[kServiceTextSize];
    // The numeric flags avoid a name lookup and make service a string of digits that atoi can
    // read. host must have room for VQ_TLI_NUMERIC_HOST_SIZE bytes.
    int rc = VqGetNameInfo(reinterpret_cast<sockaddr*>(&sender), length, host,
                           VQ_TLI_NUMERIC_HOST_SIZE, service, sizeof service,
                           NI_NUMERICHOST | NI_NUMERICSERV | NI_DGRAM);
    if (rc != 0) {
        // The datagram has already left the queue, so a later call does not deliver it again.
        host[0] = '\0';
        error = EINVAL;
        return -1;
    }
    port = static_cast<unsigned short>(std::atoi(service));
    return static_cast<int>(n);
}

int CVqAgentTliServerUDPSocketProvider::SendTo(int& error, void* data, int length,
                                               unsigned short port, const char* host)
{
    if (data == nullptr || length < 0) {
        error = EINVAL;
        return -1;
    }
    // Room for the longest port, "65535", and its terminator.
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    /* An unresolvable destination is a failure of its own: nothing went out. */
    if (VqGetAddrInfo(host, service, &hints, &list) != 0 || list == nullptr) {
        VqFreeAddrInfo(list);
        error = VQ_TLI_ERR_NO_ADDRESS;
        return -1;
    }
    int result = -1;
    int lastError = VQ_TLI_ERR_NO_ADDRESS;
    // An address of a family the socket cannot use fails and the next one is tried, so error ends
    // up with the last failure only.
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        ssize_t n = ::sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL, a->ai_addr,
                             a->ai_addrlen);
        // An empty datagram returns 0, so 0 has to count as sent.
        if (n >= 0) {
            result = static_cast<int>(n);
            break;
        }
        lastError = errno;
    }
    VqFreeAddrInfo(list);
    if (result < 0)
        error = lastError;
    return result;
}
