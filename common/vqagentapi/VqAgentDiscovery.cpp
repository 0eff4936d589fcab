/*
 * Builds GUID text for an agent and reports the system's name and the host's addresses. The GUID
 * and the address list both resolve the host's own name through one holder that frees the result.
 * The GUID's host words are settled once and shared under a lock, while its time and random parts
 * are taken anew on each call.
 */
#include "VqAgentDiscovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "VqAgentIdFile.h"
#include "VqPortable.h"

namespace {

const std::size_t kHostNameSize = 1024;

/* The first address of the host's own name, as the addrinfo list gives it. */
struct HostAddresses {
    vqaddrinfo* list = nullptr;
    HostAddresses() = default;
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;
    ~HostAddresses() { VqFreeAddrInfo(list); }

    // Call once per object: a second lookup would overwrite the list that the destructor frees.
    bool Resolve()
    {
        char name[kHostNameSize] = {};
        if (VqGetHostName(name, sizeof name) != 0)
            return false;
        vqaddrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = AF_UNSPEC;
        return VqGetAddrInfo(name, nullptr, &hints, &list) == 0 && list != nullptr;
    }
};

/* The host part of every GUID of the process, settled by the first one. */
struct HostPart {
    std::mutex lock;
    uint32_t words[4] = {0, 0, 0, 0};

    void Get(uint32_t (&out)[4])
    {
        std::lock_guard<std::mutex> hold(lock);
        // Four zero words mean not settled yet; checking under the lock keeps concurrent first
        // callers from getting different random words.
        if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0)
            settle();
        std::memcpy(out, words, sizeof out);
    }

private:
    void settle()
    {
        // These random words stay in place when the name does not resolve or its first address is
        // neither IPv6 nor IPv4.
        for (uint32_t& word : words)
            word = static_cast<uint32_t>(std::rand());
        HostAddresses host;
        if (!host.Resolve() || host.list->ai_addr == nullptr)
            return;
        if (host.list->ai_family == AF_INET6) {
            const sockaddr_in6* address = reinterpret_cast<const sockaddr_in6*>(host.list->ai_addr);
            std::memcpy(words, &address->sin6_addr, sizeof words);
        } else if (host.list->ai_family == AF_INET) {
            const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(host.list->ai_addr);
            words[0] = words[1] = words[2] = 0;
            std::memcpy(&words[3], &address->sin_addr, sizeof words[3]);
        }
    }
};

HostPart& hostPart()
{
    // Never deleted, so threads still running during process exit can use the lock.
    static HostPart* part = new HostPart;
    return *part;
}

} // namespace

int CreateAgentGUID(char* out)
{
    uint32_t host[4];
    hostPart().Get(host);
    timeval now;
    gettimeofday(&now, nullptr);
    // Tens of microseconds kept below 65534 to fit four hex digits: 999999 gives 99999, then
    // 34465, printed as 86a1.
    const long fraction = (now.tv_usec / 10) % 65534;
    const int length =
        std::snprintf(out, kVqGuidSize, "%08x%08x%08x%08x-%04lx-%08llx-%04lx-%04lx%04x", host[0],
                      host[1], host[2], host[3], static_cast<unsigned long>(getpid()),
                      static_cast<unsigned long long>(std::time(nullptr)),
                      static_cast<unsigned long>(pthread_self()),
                      static_cast<unsigned long>(fraction), static_cast<unsigned>(std::rand()));
    if (length < 0)
        return 0;
    // snprintf returns the untruncated length, so a cut GUID reports what out really holds.
    return length < static_cast<int>(kVqGuidSize) ? length : static_cast<int>(kVqGuidSize) - 1;
}

void DisplaySystemVersion(char* out)
{
    // Process-wide effect: writing to a closed connection now fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    utsname names;
    if (uname(&names) != 0)
        return;
    const std::string text = std::string(names.sysname) + " " + names.release;
    // No terminator is written, so out must be zero-filled beforehand.
    std::memcpy(out, text.data(), text.size() < 127 ? text.size() : 127);
}

bool VqHostAddressList(char* out)
{
    HostAddresses host;
    if (!host.Resolve())
        return false;
    std::set<std::string> texts;
    for (const vqaddrinfo* entry = host.list; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_addr && entry->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        else if (entry->ai_addr && entry->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        if (address && inet_ntop(entry->ai_family, address, text, sizeof text))
            texts.insert(text);
    }
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty())
            joined += ", ";
        joined += text;
    }
    // A long list is cut here, possibly within an address; out needs one byte more for the
    // terminator.
    const std::size_t length = joined.size() < kVqInstanceTextMax ? joined.size() : kVqInstanceTextMax;
    std::memcpy(out, joined.data(), length);
    out[length] = '\0';
    return true;
}
