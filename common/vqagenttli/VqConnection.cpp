#include "VqConnection.h"

#include <cerrno>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqDecimalText.h"
#include "VqResetError.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

int vq_tli_sleep(unsigned long seconds, long microseconds)
{
    timeval timeout;
    timeout.tv_sec = static_cast<time_t>(seconds + microseconds / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    return select(0, nullptr, nullptr, nullptr, &timeout);
}

bool VqIsResetError(int error)
{
    return error == EINVAL || error == EPIPE || error == ECONNRESET;
}

bool IsLastErrorAReset()
{
    return VqIsResetError(errno);
}

CVqConnection::CVqConnection()
    : m_RetryState(RETRY_CN_NONE), m_State(STATE_CN_CLOSED),
      m_Buffer(CVqTliBuffer::kMaxAllowedSize), m_Socket(-1),
      m_LastFreed(0), m_TimedOutAt(0), m_RequestStart(0), m_pCrypto(nullptr), m_Owner(0)
{
}

CVqConnection::~CVqConnection()
{
    if (IsOpen())
        Release();
    else
        ShutdownNetworkConn();
    delete m_pCrypto;
}

bool CVqConnection::Init(int socket)
{
    if (IsOpen())
        return false;
    delete m_pCrypto; /* none while closed; kept safe against a stray holder */
    m_pCrypto = new CVqAgentTliCryptoProvider();
    /* The buffer comes with the connection: a slot never opened costs
       nothing. Its bytes are written before they are read. */
    m_Buffer.SetDataLength(0);
    if (m_Buffer.GetBufferSize() < CVqTliBuffer::kMinBlockSize)
        m_Buffer.SetSize(CVqTliBuffer::kMinBlockSize, CVqTliBuffer::TREAT_KEEP_UNFILLED);
    m_Socket = socket;
    m_Owner = 0;
    m_State = STATE_CN_BUSY;
    m_LastFreed = 0;
    m_TimedOutAt = 0;
    return true;
}

void CVqConnection::CloseConnection(int socket)
{
    if (socket < 0)
        return;
    linger abortive;
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) != 0) {
        VqDecimalText error(VqAgentTli_GetLastError());
        VQ_TRACE_MSG(VQ_TC_SERVER, "CloseConnection", "Failed to setsockopt, error(%d).",
                     error.c_str());
    }
    if (close(socket) != 0) {
        VqDecimalText error(VqAgentTli_GetLastError());
        VQ_TRACE_MSG(VQ_TC_SERVER, "CloseConnection", "Failed to closesocket, error(%d).",
                     error.c_str());
    }
}

void CVqConnection::ShutdownNetworkConn()
{
    if (m_Socket < 0)
        return;
    if (m_State == STATE_CN_ABORTING) {
        /* Another thread owns the slot and may be inside a send or receive:
           closing the descriptor under it would let the number be reused by
           a new connection that its I/O then reaches. Shutting it down fails
           that I/O at once; the descriptor is closed when the owner hands
           the slot back and it is released. */
        shutdown(m_Socket, SHUT_RDWR);
        return;
    }
    CloseConnection(m_Socket);
    m_Socket = -1;
}

void CVqConnection::Release()
{
    if (!IsOpen())
        return;
    m_State = STATE_CN_CLOSED;
    ShutdownNetworkConn();
    delete m_pCrypto;
    m_pCrypto = nullptr;
    m_Buffer.FreeBuffer();
}
