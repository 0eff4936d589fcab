/*
 * Finds a text address for this machine by resolving its own host name and walking the resulting
 * list until an address other hosts could use turns up. The picker writes straight into the
 * caller's buffer, so a loop-back or link-local address remains there as the fallback.
 */
#include "VqMonApiLocalAddress.h"

#include <cstring>
#include <initializer_list>

#include <strings.h>

#include "VqMonApi.h"
#include "VqMonApiTrace.h"

namespace {

bool isLoopbackOrLinkLocal(const char* address)
{
    for (const char* prefix : {"fe80::", "169.254", "127.0.0.1", "::1"})
        if (::strncasecmp(address, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

} // namespace

void VqMonApiPickLocalAddress(const vqaddrinfo* list, char* out)
{
    for (const vqaddrinfo* entry = list; entry; entry = entry->ai_next) {
        char numeric[VQ_MONAPI_ADDRESS_SIZE];
        if (!entry->ai_addr || VqGetNameInfo(entry->ai_addr, entry->ai_addrlen, numeric,
                                             sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        numeric[sizeof numeric - 1] = '\0';
        // Copied before the test on purpose: if no later entry is better, this one is the answer.
        std::strcpy(out, numeric);
        if (!isLoopbackOrLinkLocal(out))
            return;
    }
}

bool Vq_MonApi_GetLocalIpAddress(char* out)
{
    if (!out)
        return false;
    char hostName[VQ_MONAPI_ADDRESS_SIZE] = "";
    if (VqGetHostName(hostName, sizeof hostName) != 0) {
        VqMonApiTrace(VQ_MONAPI_TR_ERROR, "Can not get host name.");
        return false;
    }
    hostName[sizeof hostName - 1] = '\0';
    vqaddrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    vqaddrinfo* results = nullptr;
    if (VqGetAddrInfo(hostName, nullptr, &hints, &results) != 0)
        return false;
    VqMonApiPickLocalAddress(results, out);
    VqFreeAddrInfo(results);
    // True says that the host name resolved, not that an entry was converted.
    return true;
}
