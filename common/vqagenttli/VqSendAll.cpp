/*
 * Sends a whole buffer over a socket, however many calls that takes.
 */
#include "VqSendAll.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

bool VqSendAll(int socket, const void* data, size_t length)
{
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = ::send(socket, next, length, MSG_NOSIGNAL);
        if (sent < 0) {
            // A signal arrived before anything was sent, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        next += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}
