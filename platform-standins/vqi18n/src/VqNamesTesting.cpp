/*
 * Answers host name and address queries from values planted by a test, and returns false where the
 * system is to answer instead. The setters in vqi18n_testing write one shared HostLookup under its
 * mutex, and the VqTesting functions read it under the same mutex. Address lists built here are
 * remembered by their head pointer, so a later free request can tell them from lists made
 * elsewhere. Planted values stay in force until they are replaced or reset.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "VqNamesTesting.h"
#include "vqi18n_testing.h"

namespace {

struct HostLookup {
    std::mutex lock;
    bool active = false;
    bool hostNameFails = false;
    std::string name;
    std::vector<std::string> addresses;
    bool fail = false;
    std::set<vqaddrinfo*> handedOut; /* lists made here, freed here */
};

HostLookup& lookup()
{
    // Made on first use and not deleted, so calls during static destruction at exit still find a
    // live mutex and set.
    static HostLookup* state = new HostLookup;
    return *state;
}

vqaddrinfo* newEntry(const std::string& text)
{
    vqaddrinfo* entry = static_cast<vqaddrinfo*>(std::calloc(1, sizeof(vqaddrinfo)));
    if (!entry)
        return nullptr;
    in6_addr six;
    in_addr four;
    if (inet_pton(AF_INET6, text.c_str(), &six) == 1) {
        sockaddr_in6* address = static_cast<sockaddr_in6*>(std::calloc(1, sizeof(sockaddr_in6)));
        if (address) {
            address->sin6_family = AF_INET6;
            address->sin6_addr = six;
        }
        entry->ai_family = AF_INET6;
        entry->ai_addrlen = sizeof(sockaddr_in6);
        entry->ai_addr = reinterpret_cast<sockaddr*>(address);
    } else if (inet_pton(AF_INET, text.c_str(), &four) == 1) {
        sockaddr_in* address = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
        if (address) {
            address->sin_family = AF_INET;
            address->sin_addr = four;
        }
        entry->ai_family = AF_INET;
        entry->ai_addrlen = sizeof(sockaddr_in);
        entry->ai_addr = reinterpret_cast<sockaddr*>(address);
    } else {
        /* Neither form: an entry of an unknown family. */
        entry->ai_family = AF_UNIX;
    }
    entry->ai_socktype = SOCK_STREAM;
    return entry;
}

void freeList(vqaddrinfo* list)
{
    while (list) {
        vqaddrinfo* next = list->ai_next;
        std::free(list->ai_addr);
        std::free(list);
        list = next;
    }
}

} // namespace

bool VqTestingHostName(char* buffer, size_t size, int& result)
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    // Tested before active, so a planted failure works even when no name was set.
    if (state.hostNameFails) {
        result = -1;
        return true;
    }
    if (!state.active)
        return false;
    // strncpy adds no terminator when the name fills the space, hence the next line. size must be
    // at least 1.
    std::strncpy(buffer, state.name.c_str(), size - 1);
    buffer[size - 1] = '\0';
    result = 0;
    return true;
}

bool VqTestingAddrInfo(const char* host, vqaddrinfo** list, int& result)
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    // The match is exact and case-sensitive; lookups of other hosts go to the system.
    if (!state.active || !host || state.name != host)
        return false;
    if (state.fail) {
        result = EAI_FAIL;
        return true;
    }
    vqaddrinfo* head = nullptr;
    // tail points at the link to fill next, which keeps the entries in the order of addresses.
    vqaddrinfo** tail = &head;
    for (const std::string& text : state.addresses) {
        vqaddrinfo* entry = newEntry(text);
        if (!entry) {
            freeList(head);
            result = EAI_MEMORY;
            return true;
        }
        *tail = entry;
        tail = &entry->ai_next;
    }
    if (!head) {
        result = EAI_NONAME;
        return true;
    }
    state.handedOut.insert(head);
    *list = head;
    result = 0;
    return true;
}

bool VqTestingFreeAddrInfo(vqaddrinfo* list)
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    // Null is not in the set, so it gives false like a foreign list.
    if (state.handedOut.erase(list) == 0)
        return false;
    freeList(list);
    return true;
}

namespace vqi18n_testing {

void SetHostLookup(const std::string& name, const std::vector<std::string>& addresses, bool fail)
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    state.active = true;
    state.hostNameFails = false;
    state.name = name;
    state.addresses = addresses;
    state.fail = fail;
}

void FailHostName()
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    // The name and addresses stay as they were. SetHostLookup clears this flag, so call this after
    // it.
    state.hostNameFails = true;
}

void ResetHostLookup()
{
    HostLookup& state = lookup();
    std::lock_guard<std::mutex> hold(state.lock);
    // handedOut is left alone, so lists given out before the reset can still be freed.
    state.active = false;
    state.hostNameFails = false;
    state.name.clear();
    state.addresses.clear();
    state.fail = false;
}

} // namespace vqi18n_testing
