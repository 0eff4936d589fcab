/*
 * Wraps the system's name look-ups and lets test answers take precedence. Address and host name
 * look-ups ask the test hook first and reach the system only when it declines; VqGetNameInfo has
 * no such hook.
 */
#include <cerrno>

#include <unistd.h>

#include "VqNamesTesting.h"
#include "VqPortable.h"

int VqGetAddrInfo(const char* host, const char* service, const vqaddrinfo* hints,
                  vqaddrinfo** result)
{
    if (!result)
        return EAI_FAIL;
    *result = nullptr;
    int answered = 0;
    if (VqTestingAddrInfo(host, result, answered))
        return answered;
    return ::getaddrinfo(host, service, hints, result);
}

void VqFreeAddrInfo(vqaddrinfo* list)
{
    // A list that the test hook claims must not reach freeaddrinfo, which may release only what
    // getaddrinfo built.
    if (list && !VqTestingFreeAddrInfo(list))
        ::freeaddrinfo(list);
}

int VqGetNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                  size_t hostSize, char* service, size_t serviceSize, int flags)
{
    if (!address)
        return EAI_FAIL;
    return ::getnameinfo(address, addressLength, host, static_cast<socklen_t>(hostSize), service,
                         static_cast<socklen_t>(serviceSize), flags);
}

int VqGetHostName(char* buffer, size_t size)
{
    if (!buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    int answered = 0;
    if (VqTestingHostName(buffer, size, answered))
        return answered;
    if (::gethostname(buffer, size) != 0)
        return -1;
    // gethostname may leave a truncated name without a terminator, so the last byte is always set.
    buffer[size - 1] = '\0';
    return 0;
}
