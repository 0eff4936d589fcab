/*
 * Wraps one listening TCP socket and hands out the connections accepted on it. InitializeSockets
 * leaves the object's own descriptor alone, so Init has to supply one before Listen and Accept can
 * work. From Init on the object owns that descriptor and closes it on replacement, on request or
 * on destruction. Listen and Accept report failure as -1 with the errno value in error.
 */
#include "VqAgentTliServerSocketProvider.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "VqDecimalText.h"
#include "VqPortable.h"
#include "VqServerBind.h"
#include "VqTliLog.h"

namespace {

const int kListenBacklog = 100;
const socklen_t kPeerAddressSize = 128;

/* The keep-alive state has been reported once in this process. */
std::atomic<bool> bCheckedKeepAliveOption(false);

/* Whether VQ_ENABLE_TCP_KEEPALIVE holds a decimal number equal to 1 (blanks
   around it allowed). */
bool KeepAliveRequested()
{
    CVqGetEnv variable("VQ_ENABLE_TCP_KEEPALIVE");
    const char* text = variable.c_str();
    if (text == nullptr)
        return false;
    char* end = nullptr;
    // strtol signals overflow only through errno and never clears it, so a stale value would
    // reject a good setting. "1" and " 1 " pass, "1x" and "2" do not.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0)
        return false;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    return *end == '\0' && value == 1;
}

void HandleKeepAlive(int socket)
{
    int on = 1;
    if (KeepAliveRequested() &&
        ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        VQ_TLI_LOG("failed to setsockopt. errno = %d",
                   VqDecimalText(errno).c_str());
    // exchange returns the old value, so of several threads just one goes on to report; if its
    // getsockopt fails, the report is not tried again.
    if (bCheckedKeepAliveOption.exchange(true))
        return;
    int state = 0;
    socklen_t length = sizeof state;
    if (::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &state, &length) != 0)
        return;
    if (state != 0)
        VQ_TLI_LOG("TCP Keep-Alive option is ENABLED.");
    else
        VQ_TLI_LOG("TCP Keep-Alive option is DISABLED.");
}

} // namespace

// hostName must have room for VQ_TLI_HOST_NAME_SIZE bytes; error may be null, and the return value
// then carries the failure alone.
int VqAgentTli_Server_Init(int* error, char* hostName)
{
    if (hostName == nullptr) {
        if (error != nullptr)
            *error = EINVAL;
        return -1;
    }
    if (VqGetHostName(hostName, VQ_TLI_HOST_NAME_SIZE) != 0) {
        if (error != nullptr)
            *error = errno;
        return -1;
    }
    return 0;
}

CVqAgentTliServerSocketProvider::CVqAgentTliServerSocketProvider() : socket(-1) {}

CVqAgentTliServerSocketProvider::~CVqAgentTliServerSocketProvider()
{
    if (socket != -1)
        CloseConnection();
}

int CVqAgentTliServerSocketProvider::InitializeSockets(int& error, unsigned short port,
                                                       int*& sockets, int& count)
{
    return VqBindWildcardSockets(SOCK_STREAM, true, true, port, sockets, count, error);
}

int CVqAgentTliServerSocketProvider::Init(int s)
{
    // Passing the descriptor already held must not close it, or the object would keep a dead
    // number.
    if (socket != -1 && socket != s)
        CloseConnection();
    socket = s;
    return 0;
}

int CVqAgentTliServerSocketProvider::CloseConnection()
{
    if (socket == -1)
        return -1;
    int rc = ::close(socket);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit an unrelated descriptor.
    socket = -1;
    return rc;
}

int CVqAgentTliServerSocketProvider::Listen(int& error)
{
    if (::listen(socket, kListenBacklog) != 0) {
        error = errno;
        return -1;
    }
    HandleKeepAlive(socket);
    return 0;
}

int CVqAgentTliServerSocketProvider::Accept(int& newSocket, int& error)
{
    sockaddr_storage address;
    static_assert(sizeof address >= kPeerAddressSize, "room for any peer address");
    socklen_t length = kPeerAddressSize;
    // SOCK_CLOEXEC is applied in the same call, so a fork and exec on another thread cannot slip
    // in before the flag is set. An interrupted call comes back as EINTR and is not repeated here.
    int s = ::accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (s < 0) {
        error = errno;
        return -1;
    }
    newSocket = s;
    return 0;
}
