/*
 * Lets a process wake a reader of its own by sending datagrams to itself over localhost. Open
 * makes a receive and a send socket for each usable localhost address, binds the receiver and
 * works out the address that reaches it. WriteBytes sends one datagram through the first writable
 * pair, and ReadBytes blocks until a datagram arrives on some receiver. The sockets, port texts
 * and destinations are parallel arrays that share one index. Nothing here locks, so Open and Close
 * must not overlap with reads or writes.
 */
#include "VqAgentTliServerNotify.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "VqPortable.h"

namespace {

const size_t kHostTextSize = 64;

/* The numeric host and port of a bound socket; false when it has none. */
bool BoundAddress(int s, char* host, size_t hostSize, char* port, size_t portSize)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return VqGetNameInfo(reinterpret_cast<sockaddr*>(&address), length, host, hostSize, port,
                         portSize, NI_NUMERICHOST | NI_NUMERICSERV | NI_DGRAM) == 0;
}

/* The addresses a datagram to the receive socket's own address and port
   goes to; null when they cannot be resolved. */
addrinfo* ResolveDestination(const char* host, const char* port, int family)
{
    // The numeric flags rule out a name lookup, and the family is that of the send socket, which
    // could not send to an address of another family.
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (VqGetAddrInfo(host, port, &hints, &list) != 0) {
        VqFreeAddrInfo(list);
        return nullptr;
    }
    return list;
}

// Goes on after a failed close so that the remaining descriptors are still released. The array
// keeps its old numbers, so callers drop it with FreeLists straight afterwards.
bool CloseAll(int* sockets, int n)
{
    bool ok = true;
    for (int i = 0; sockets != nullptr && i < n; ++i)
        if (sockets[i] >= 0 && ::close(sockets[i]) != 0)
            ok = false;
    return ok;
}

} // namespace

CVqAgentTliServerNotify::CVqAgentTliServerNotify()
    : count(0), sendCount(0), receiveSockets(nullptr), sendSockets(nullptr),
      destinations(nullptr), portTexts(nullptr)
{
}

CVqAgentTliServerNotify::~CVqAgentTliServerNotify() { Close(); }

// Releases memory only. Open sockets have to be closed first, because their numbers are lost here,
// and count must still hold the array length for the two loops.
void CVqAgentTliServerNotify::FreeLists()
{
    for (int i = 0; destinations != nullptr && i < count; ++i)
        VqFreeAddrInfo(destinations[i]);
    for (int i = 0; portTexts != nullptr && i < count; ++i)
        delete[] portTexts[i];
    delete[] destinations;
    delete[] portTexts;
    delete[] receiveSockets;
    delete[] sendSockets;
    destinations = nullptr;
    portTexts = nullptr;
    receiveSockets = nullptr;
    sendSockets = nullptr;
    count = 0;
    sendCount = 0;
}

bool CVqAgentTliServerNotify::Open()
{
    if (receiveSockets != nullptr && count > 0)
        return true;
    FreeLists();

    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // No service is given, so the addresses carry port 0 and bind lets the system choose a free
    // port. That is why BoundAddress has to ask for it later.
    if (VqGetAddrInfo("localhost", nullptr, &hints, &list) != 0 || list == nullptr) {
        VqFreeAddrInfo(list);
        return false;
    }
    int results = 0;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        ++results;
    receiveSockets = new int[results];
    sendSockets = new int[results];
    std::vector<int> families;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        int receiver = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int sender = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // An address that cannot be used, for example with a family the system has switched off,
        // is skipped and does not fail Open. Storing at count rather than at the result's position
        // leaves no gaps: if the first of two results fails, the second becomes pair 0.
        if (receiver < 0 || sender < 0 || ::bind(receiver, a->ai_addr, a->ai_addrlen) != 0) {
            if (receiver >= 0)
                ::close(receiver);
            if (sender >= 0)
                ::close(sender);
            continue;
        }
        receiveSockets[count] = receiver;
        sendSockets[count] = sender;
        families.push_back(a->ai_family);
        ++count;
    }
    VqFreeAddrInfo(list);
    sendCount = count;
    if (count == 0) {
        FreeLists();
        return false;
    }

    // The parentheses set all pointers to null, so FreeLists can walk both arrays even when the
    // loop below stops halfway.
    portTexts = new char*[count]();
    destinations = new addrinfo*[count]();
    for (int i = 0; i < count; ++i) {
        char host[kHostTextSize];
        portTexts[i] = new char[PortTextSize];
        if (!BoundAddress(receiveSockets[i], host, sizeof host, portTexts[i], PortTextSize)) {
            CloseAll(receiveSockets, count);
            CloseAll(sendSockets, sendCount);
            FreeLists();
            return false;
        }
        // An unresolved destination is stored as null and does not fail Open; WriteBytes passes
        // over that pair.
        destinations[i] = ResolveDestination(host, portTexts[i], families[static_cast<size_t>(i)]);
    }
    return true;
}

bool CVqAgentTliServerNotify::Close()
{
    bool ok = CloseAll(receiveSockets, count);
    // CloseAll stands before && so that the send sockets are closed even if closing a receiver
    // failed.
    ok = CloseAll(sendSockets, sendCount) && ok;
    FreeLists();
    return ok;
}

bool CVqAgentTliServerNotify::ReadBytes(char* buf, long size, int* length, bool terminate)
{
    if (receiveSockets == nullptr || count == 0 || buf == nullptr || length == nullptr)
        return false;
    // Keeps one byte for the terminator: a size of 10 takes at most 9 bytes of data. Whatever a
    // longer datagram holds beyond the room is discarded by recv.
    long room = terminate ? size - 1 : size;
    if (room < 0)
        return false;
    /* Wait on every receive socket at once: a datagram that reaches a later
       socket must not leave the reader blocked on an earlier, silent one. */
    std::vector<pollfd> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        entries[static_cast<size_t>(i)] = {receiveSockets[i], POLLIN, 0};
    for (;;) {
        int ready = ::poll(entries.data(), entries.size(), -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        // poll reports an invalid descriptor at once on every call, so without this exit the loop
        // would spin forever.
        for (const pollfd& entry : entries)
            if ((entry.revents & POLLNVAL) != 0)
                return false;
        for (const pollfd& entry : entries) {
            // Error and hang-up states also lead to recv, which collects a pending socket error;
            // left alone, it would make poll return immediately again and again.
            if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) == 0)
                continue;
            // Readiness is only a hint, and a blocking receive could get stuck on this socket
            // while another has data. When nothing is there, the loop goes on to the next entry or
            // back to poll.
            ssize_t n = ::recv(entry.fd, buf, static_cast<size_t>(room), MSG_DONTWAIT);
            if (n < 0)
                continue;
            if (terminate)
                buf[n] = '\0';
            *length = static_cast<int>(n);
            return true;
        }
    }
}

bool CVqAgentTliServerNotify::WriteBytes(const char* data, int length) const
{
    // Without open sockets there is nobody to wake, and that counts as success, even for a null
    // data pointer, because this test comes first.
    if (receiveSockets == nullptr || count == 0)
        return true;
    if (data == nullptr || length < 0 || sendSockets == nullptr || sendCount == 0)
        return false;
    std::vector<pollfd> entries(static_cast<size_t>(sendCount));
    for (int i = 0; i < sendCount; ++i)
        entries[static_cast<size_t>(i)] = {sendSockets[i], POLLOUT, 0};
    int ready;
    do
        ready = ::poll(entries.data(), entries.size(), -1);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    for (int i = 0; i < sendCount; ++i) {
        if ((entries[static_cast<size_t>(i)].revents & POLLOUT) == 0)
            continue;
        if (i >= count || portTexts == nullptr || portTexts[i] == nullptr ||
            destinations == nullptr || destinations[i] == nullptr)
            continue;
        // One accepted datagram is enough. If all addresses of this pair fail, the call gives up
        // without trying later pairs.
        for (const addrinfo* a = destinations[i]; a != nullptr; a = a->ai_next)
            if (::sendto(sendSockets[i], data, static_cast<size_t>(length), MSG_NOSIGNAL, a->ai_addr,
                         a->ai_addrlen) >= 0)
                return true;
        return false;
    }
    return false;
}
