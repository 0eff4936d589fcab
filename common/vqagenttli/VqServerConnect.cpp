/*
 * Opens the server's connections, either by the non-blocking step CreateSocketConnection() or into
 * pool slots. For a slot, OpenClosedSlot() reserves it under m_Lock, ConnectSlot() walks the
 * address list, and DoHandShake() finishes it; when no address can be connected the slot is given
 * back. InitConnections(), ConnectFresh() and Enable() see to the address first and then run that
 * path. A thread that holds m_Lock may take it again here, so it has to be a recursive lock.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VqAgentTliIO.h"
#include "VqDecimalText.h"
#include "VqPortable.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"

namespace {

bool ChangeNonBlocking(int socket, bool on)
{
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        flags = 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0;
}

/* Holds m_Lock for a connect loop only when asked to. */
class OptionalLock {
public:
    OptionalLock(KivLock& lock, bool take) : m_lock(lock), m_taken(take)
    {
        if (m_taken)
            m_lock.Lock();
    }
    ~OptionalLock()
    {
        if (m_taken)
            m_lock.Unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    KivLock& m_lock;
    // Fixed at construction, so the destructor unlocks exactly when the constructor locked, even
    // if the interval changes in between.
    bool m_taken;
};

} // namespace

// nonBlocking follows the descriptor: it changes only when fcntl() succeeded. A failure is traced
// and the caller goes on with the socket as it is.
void CVqServerHandle::SetNonBlockingMode(Socket_Set_s& socketEntry)
{
    if (ChangeNonBlocking(socketEntry.sock, true))
        socketEntry.nonBlocking = true;
    else
        VQ_SERVER_TRACE("SetNonBlockingMode", "Failed to set non blockig mode.");
}

void CVqServerHandle::SetBlockingMode(Socket_Set_s& socketEntry)
{
    if (ChangeNonBlocking(socketEntry.sock, false))
        socketEntry.nonBlocking = false;
    else
        VQ_SERVER_TRACE("SetBlockingMode", "Failed to set non blockig mode.");
}

// Only the value 1 turns keep-alive on; any other number leaves the socket alone. A failure is
// traced but not returned, so the connect goes on without it.
void CVqServerHandle::EnableKeepAlive(int socket, const char* routine, const char* failureFormat)
{
    if (m_KeepAlive != 1) {
        VQ_SERVER_TRACE(routine, "VQ_ENABLE_TCP_KEEPALIVE is not enabled.");
        return;
    }
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        VqDecimalText error(VqAgentTli_GetLastError());
        VQ_SERVER_TRACE(routine, failureFormat, error.c_str());
    } else {
        VQ_SERVER_TRACE(routine, "VQ_ENABLE_TCP_KEEPALIVE is enabled.");
    }
}

// Starts a connect to the first address that takes it and does not wait for the outcome: a
// deferred one is left in socketEntry for the caller to follow. Without a resolved address the
// entry, status and maxFd stay as they were.
void CVqServerHandle::CreateSocketConnection(Socket_Set_s& socketEntry, server_status_t& status,
                                             unsigned& maxFd, fd_set&, fd_set&)
{
    if (InitializeServerAddress() != VQ_SERVER_OK)
        return;
    KivAutoLock hold(m_Lock);
    int lastSocket = -1;
    for (vqaddrinfo* address = m_pAddrInfo; address; address = address->ai_next) {
        int socket = ::socket(address->ai_family, SOCK_STREAM, 0);
        if (socket < 0)
            continue;
        lastSocket = socket;
        status.socketCreated = true;
        socketEntry.sock = socket;
        SetNonBlockingMode(socketEntry);
        EnableKeepAlive(socket, "CreateSocketConnection", "Failed to setsockopt, error(%d).");
        // Made before connect(), so that no other call stands between connect() and the test of
        // errno.
        VqDecimalText fd(socket);
        const bool immediate = ::connect(socket, address->ai_addr, address->ai_addrlen) == 0;
        if (immediate || errno == EINPROGRESS) {
            VQ_SERVER_TRACE("CreateSocketConnection",
                            immediate ? "Connection (FD %u) succeeded immediately."
                                      : "Connection (FD %u) deferred.",
                            fd.c_str());
            // One above the highest descriptor, as select() wants it: with maxFd 5, socket 7
            // raises it to 8 and socket 3 leaves it.
            if (static_cast<unsigned>(socket) + 1 > maxFd)
                maxFd = static_cast<unsigned>(socket) + 1;
            // The next connect then starts at the following address. The rotation changes the
            // links this loop walks, so the return has to follow it.
            if (m_DnsLookupInterval > 0)
                RotateAddrInfoList(&m_pAddrInfo);
            return;
        }
        ::close(socket);
        socketEntry.sock = -1;
        socketEntry.nonBlocking = false;
    }
    VqDecimalText fd(lastSocket);
    VQ_SERVER_TRACE("CreateSocketConnection", "ERROR: connect failed for connection (FD %u).",
                    fd.c_str());
}

/* Connects the slot to the first address that answers; the socket is kept
   local until then, so that a thread releasing all connections never sees
   a half-made descriptor. socketFailed tells whether the last attempt
   failed already at socket(). */
bool CVqServerHandle::ConnectSlot(CVqConnection* slot, bool retry, bool& socketFailed)
{
    // With a positive interval a success rotates the list, so the walk holds the lock to keep the
    // links still, and other threads that need m_Lock wait for the whole connect. Otherwise there
    // is no rotation and the lock is taken only for the short steps below.
    OptionalLock loopLock(m_Lock, m_DnsLookupInterval > 0);
    vqaddrinfo* list;
    {
        KivAutoLock hold(m_Lock);
        list = m_pAddrInfo;
    }
    socketFailed = false;
    for (vqaddrinfo* address = list; address; address = address->ai_next) {
        Socket_Set_s entry;
        entry.sock = ::socket(address->ai_family, SOCK_STREAM, 0);
        if (entry.sock < 0) {
            VqDecimalText error(VqAgentTli_GetLastError());
            VQ_SERVER_TRACE("CreateConnection", "socket() failed, error(%d).", error.c_str());
            socketFailed = true;
            continue;
        }
        // Only the last attempt counts: if socket() fails for the first address and connect() for
        // the second, the caller is told of a connect failure.
        socketFailed = false;
        SetNonBlockingMode(entry);
        EnableKeepAlive(entry.sock, "CreateConnection", "Failed to setsockopt(), error(%d).");

        bool connected = false;
        if (::connect(entry.sock, address->ai_addr, address->ai_addrlen) == 0) {
            if (retry) {
                SlotText text(slot);
                VQ_SERVER_TRACE("CreateConnection",
                                "Successfully revive connection '0x%p' for retry connection.",
                                text);
            }
            KivAutoLock hold(m_Lock);
            slot->m_RetryState = CVqConnection::RETRY_CN_NONE;
            connected = true;
        } else if (errno == EINPROGRESS) {
            const int status = CheckConnectionStatus(&entry, 1, 0);
            if (status == VQ_CONN_STATUS_READY && entry.sock >= 0 && entry.writable) {
                connected = true;
            } else {
                if (status != VQ_CONN_STATUS_READY) {
                    VqDecimalText code(status);
                    VQ_SERVER_TRACE("CreateConnection",
                                    "No server is ready(nMaxFd = 0).Closing the socket "
                                    "connection. returning err %d\n",
                                    code.c_str());
                }
                /* Also a socket that the poll woke without making it
                   writable: it is not used, so it must not stay open. */
                CVqConnection::CloseConnection(entry.sock);
            }
        } else {
            VqDecimalText error(VqAgentTli_GetLastError());
            VQ_SERVER_TRACE("CreateConnection", "Failed to connect(), error(%d).", error.c_str());
            if (::close(entry.sock) != 0) {
                VqDecimalText closeError(VqAgentTli_GetLastError());
                VQ_SERVER_TRACE("CreateConnection", "Failed to closesocket(), error(%d).",
                                closeError.c_str());
            }
        }
        if (!connected)
            continue;

        // Non-blocking mode served the connect; the handshake gets a blocking socket.
        SetBlockingMode(entry);
        KivAutoLock hold(m_Lock);
        if (m_DnsLookupInterval > 0)
            RotateAddrInfoList(&m_pAddrInfo);
        // Stored and checked under one lock: a release that came earlier has left the aborting
        // state for the test below, and one that comes later finds the descriptor and shuts it
        // itself.
        slot->m_Socket = entry.sock;
        /* Released while connecting: the handshake fails on the shut socket. */
        if (slot->m_State == CVqConnection::STATE_CN_ABORTING)
            shutdown(entry.sock, SHUT_RDWR);
        return true;
    }
    return false;
}

// Reserves a closed slot, or returns null when the pool is full or no slot qualifies. A retry
// takes only slots marked pending; a plain open takes the first closed one whatever its mark.
// socket is -1 when the connect is still to come.
CVqConnection* CVqServerHandle::OpenClosedSlot(bool retry, int socket)
{
    KivAutoLock hold(m_Lock);
    if (!m_pConnections || m_OpenCount >= m_MaxConnections)
        return nullptr;
    for (int i = 0; i < m_MaxConnections; ++i) {
        CVqConnection* slot = &m_pConnections[i];
        if (slot->IsOpen())
            continue;
        if (retry && slot->m_RetryState == CVqConnection::RETRY_CN_FAILED) {
            SlotText text(slot);
            VQ_SERVER_TRACE("CreateConnection",
                            "Connection '0x%p' already failed a retry connection. Skip it.", text);
            continue;
        }
        if (retry && slot->m_RetryState != CVqConnection::RETRY_CN_PENDING)
            continue;
        slot->Init(socket);
        slot->m_RequestStart = 0;
        // Counted before the connect starts, so that threads opening at the same time cannot go
        // past m_MaxConnections together. ReleaseConnectionImpl() takes the counts back.
        ++m_OpenCount;
        ++m_BusyCount;
        VQ_SERVER_TRACE("CreateConnection", "Create Connection");
        return slot;
    }
    return nullptr;
}

int CVqServerHandle::CreateConnection(bool retry)
{
    return CreateConnection(retry, nullptr);
}

// Stricter than CreateConnection(): a full pool and a size query without an answer both return OK
// there but leave answered false, which becomes VQ_SERVER_NOT_RECOVERED here.
int CVqServerHandle::ConnectFresh()
{
    if (InitializeServerAddress() != VQ_SERVER_OK)
        return VQ_SERVER_FAILURE;
    bool answered = false;
    const int result = CreateConnection(false, &answered);
    if (result != VQ_SERVER_OK)
        return result;
    return answered ? VQ_SERVER_OK : VQ_SERVER_NOT_RECOVERED;
}

int CVqServerHandle::CreateConnection(bool retry, bool* answered)
{
    CVqConnection* slot = OpenClosedSlot(retry, -1);
    // A full pool, or no slot left to retry, counts as success, so callers asking for several
    // connections do not see an error.
    if (!slot)
        return VQ_SERVER_OK;

    bool resolved;
    {
        KivAutoLock hold(m_Lock);
        resolved = m_bAddressResolved;
    }
    /* Without an address the handshake fails on the missing socket and
       gives the slot up. */
    bool socketFailed = false;
    if (!resolved || ConnectSlot(slot, retry, socketFailed))
        return DoHandShake(slot, answered);

    SlotText text(slot);
    {
        KivAutoLock hold(m_Lock);
        if (retry)
            slot->m_RetryState = CVqConnection::RETRY_CN_FAILED;
    }
    if (socketFailed) {
        if (retry)
            VQ_SERVER_TRACE("CreateConnection",
                            "Socket error. Set connection '0x%p' retry state to failure.", text);
        VQ_SERVER_TRACE("CreateConnection", "Unable to create connection.");
    } else {
        if (retry)
            VQ_SERVER_TRACE("CreateConnection",
                            "Connection error. Set connection '0x%p' retry state to failure.",
                            text);
        VQ_SERVER_TRACE("CreateConnection", "Connect error while creating connection");
    }
    ReleaseConnection(slot, false);
    return VQ_SERVER_UNREACHABLE;
}

int CVqServerHandle::CreateConnections(int count, bool retry)
{
    // Runs even when the count is below 1 and nothing is to be opened.
    RetryTimedoutConnections();
    if (count < 1)
        return VQ_SERVER_OK;
    int result = VQ_SERVER_OK;
    // Stops at the first failure: with count 3 and a failing second call, the third is not tried
    // and the second's result is returned.
    for (int i = 0; i < count && result == VQ_SERVER_OK; ++i)
        result = CreateConnection(retry);
    if (result != VQ_SERVER_OK && result != VQ_SERVER_SECRET_FAILED)
        VQ_SERVER_TRACE("CreateConnections", "Failed to create connection.");
    return result;
}

int CVqServerHandle::InitConnections(int count)
{
    if (InitializeServerAddress() != VQ_SERVER_OK)
        return VQ_SERVER_FAILURE;
    VQ_SERVER_TRACE("InitConnections", "Now creating connections");
    const int result = CreateConnections(count, false);
    if (result == VQ_SERVER_OK || result == VQ_SERVER_SECRET_FAILED)
        return result;
    return VQ_SERVER_FAILURE;
}

// Takes over the socket: past the first check it is either closed or put into a slot.
int CVqServerHandle::InitConnections(int count, int socket)
{
    if (socket < 0) {
        VQ_SERVER_TRACE("InitConnections", "returning error because socket < 0.");
        return VQ_SERVER_FAILURE;
    }
    if (InitializeServerAddress() != VQ_SERVER_OK) {
        CVqConnection::CloseConnection(socket);
        return VQ_SERVER_FAILURE;
    }
    CVqConnection* slot = OpenClosedSlot(false, socket);
    if (!slot) {
        CVqConnection::CloseConnection(socket);
        return VQ_SERVER_OK;
    }
    const int result = DoHandShake(slot);
    // DoHandShake() has already released the slot whenever it returns an error, so nothing is left
    // to close here.
    if (result != VQ_SERVER_OK) {
        VQ_SERVER_TRACE("InitConnections", "HandShake failed with server.");
        return result;
    }
    VQ_SERVER_TRACE("InitConnections", "Now creating connections");
    // The given socket is the first of the count: with count 1 no further connection is opened and
    // only the retry pass runs.
    const int more = CreateConnections(count - 1, false);
    return more == VQ_SERVER_OK || more == VQ_SERVER_SECRET_FAILED ? more : VQ_SERVER_FAILURE;
}

int CVqServerHandle::Enable()
{
    /* The pre-connected socket is handed over once: from here on it
       belongs to a slot or is closed. */
    int socket;
    {
        KivAutoLock hold(m_Lock);
        socket = m_PreConnectedSocket;
        m_PreConnectedSocket = -1;
    }
    return InitConnections(m_MinConnections, socket);
}
