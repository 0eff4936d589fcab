/*
 * Makes and binds sockets on the wildcard addresses of one port. The resolver supplies the
 * candidates, a trial socket decides whether the IPv4 ones are left out, and the remaining ones
 * are bound in turn until the list ends or, with firstOnly, one succeeds. A candidate that fails
 * is passed over, so one bound socket is enough for success. The caller then owns the array and
 * the descriptors in it.
 */
#include "VqServerBind.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "VqAgentTliServerSocketProvider.h"
#include "VqPortable.h"

namespace {

/* Whether a socket of the IPv6 family and this type can be made for one of
   the results: the test socket is closed again at once. */
bool Ipv6Usable(const addrinfo* list, int socketType)
{
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET6)
            continue;
        int s = ::socket(AF_INET6, socketType | SOCK_CLOEXEC, a->ai_protocol);
        if (s >= 0) {
            ::close(s);
            return true;
        }
    }
    return false;
}

/* One socket bound to the result's address, or -1 with errno kept. */
int BindOne(addrinfo* a, int socketType, bool reuseAddress)
{
    int s = ::socket(a->ai_family, socketType | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0)
        return -1;
    int on = 1;
    if (reuseAddress)
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_addr != nullptr && a->ai_addr->sa_family == 0)
        a->ai_addr->sa_family = static_cast<sa_family_t>(a->ai_family);
    if (a->ai_addr == nullptr || ::bind(s, a->ai_addr, a->ai_addrlen) != 0) {
        // close() may change errno, and the caller reads the reason of the failed bind from it.
        int saved = errno;
        ::close(s);
        errno = saved;
        return -1;
    }
    return s;
}

} // namespace

int VqBindWildcardSockets(int socketType, bool reuseAddress, bool firstOnly, unsigned short port,
                          int*& sockets, int& count, int& error)
{
    sockets = nullptr;
    count = 0;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    addrinfo* list = nullptr;
    int slots = 0;
    if (VqGetAddrInfo(nullptr, service, &hints, &list) == 0)
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
            ++slots;
    if (slots > 0) {
        // One place for each result is the upper limit; skipped and failed ones leave the tail
        // unused, and count tells how many are filled.
        sockets = new int[slots];
        bool skipIpv4 = Ipv6Usable(list, socketType);
        for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
            if (skipIpv4 && a->ai_family == AF_INET)
                continue;
            int s = BindOne(a, socketType, reuseAddress);
            if (s < 0) {
                // Stays set when a later bind succeeds, so it has a meaning only with a return of
                // -1.
                error = errno;
                continue;
            }
            sockets[count++] = s;
            if (firstOnly)
                break;
        }
    }
    VqFreeAddrInfo(list);
    if (count > 0)
        return 0;
    delete[] sockets;
    sockets = nullptr;
    error = VQ_TLI_ERR_NO_ADDRESS;
    return -1;
}
