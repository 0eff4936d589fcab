#include <stdio.h>
#include <string.h>

#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliFrameReceive.h"
#include "VqAgentTliIO.h"
#include "VqDecimalText.h"
#include "VqResetError.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"
#include "VqTickClock.h"
#include "VqTliBuffer.h"

namespace {

/* The request goes on after its slot failed. */
const int kTryAgain = -1;

bool CopyInto(CVqTliBuffer& to, const unsigned char* from, long length)
{
    if (to.GetBufferSize() < length && !to.SetSize(length, CVqTliBuffer::TREAT_UNDEFINED))
        return false;
    memcpy(to.GetBuffer(), from, static_cast<size_t>(length));
    to.SetDataLength(length);
    return true;
}

} // namespace

bool CVqServerHandle::WantsRetry(bool fromPool, int retries, int error)
{
    /* A reset always allows another try on a pooled request, so a pool of
       connections gone stale with a server restart is flushed one by one. */
    return fromPool && (VqIsResetError(error) || retries <= 2);
}

/* Sends the request on the caller's slot and receives the reply: the
   request's result, or kTryAgain when the slot failed and was given up
   (slot is then none, retry and wait say how to go on). */
int CVqServerHandle::SendAndReceive(CVqTliBuffer& tliBuffer, CVqConnection*& slot, bool fromPool,
                                    int& retries, bool& retry, int& wait)
{
    long limit = GetMaxBufferSize();
    if (limit > CVqTliBuffer::kMaxAllowedSize)
        limit = CVqTliBuffer::kMaxAllowedSize;
    slot->m_RequestStart = GetTicks();
    slot->m_Buffer.SetMaxAllowedSize(limit);

    bool prepared;
    if (m_bPlain) {
        prepared = CopyInto(slot->m_Buffer, tliBuffer.GetBuffer(), tliBuffer.GetDataLength());
    } else {
        long length = 0;
        prepared = slot->m_pCrypto->Encrypt(tliBuffer.GetDataLength(), tliBuffer.GetBuffer(),
                                            slot->m_Buffer,
                                            &length) == CVqAgentTliCryptoProvider::CRYPT_OK &&
                   length > 0;
    }
    if (!prepared) {
        tliBuffer.SetDataLength(0);
        EmptySlotBuffer(slot);
        FreeConnection(slot);
        return VQ_SERVER_FAILURE;
    }

    int socket = slot->m_Socket;
    SlotText text(slot);
    /* A send or receive that failed on the socket gives the slot up; a
       pooled request may go on with another one. */
    auto socketFailed = [&](const char* call) {
        const int error = VqAgentTli_GetLastError();
        const bool again = WantsRetry(fromPool, retries, error);
        VqDecimalText count(retries), errorText(error);
        if (again)
            VQ_SERVER_TRACE("ProcessRequest",
                            "%s returns SOCKET_ERROR on connection '0x%p'. Connection retry# %d...",
                            call, text, count.c_str());
        else
            VQ_SERVER_TRACE("ProcessRequest",
                            "%s returns SOCKET_ERROR (%d) on connection '0x%p'. "
                            "No Connection retry. Total retry '%d'",
                            call, errorText.c_str(), text, count.c_str());
        EmptySlotBuffer(slot);
        ReleaseConnection(slot, true);
        slot = nullptr;
        retry = again;
        wait = 0;
        return kTryAgain;
    };
    /* The connection cannot be trusted with another frame: it is closed
       and the request goes on as after a close. A given slot is the size
       query of a connection being made: a reconnect from here would open
       the same slot again and recurse through its handshake for as long
       as the server keeps failing the query, so only a free pooled slot
       may carry it on. */
    auto outOfStep = [&](const char* format) {
        if (format)
            VQ_SERVER_TRACE("ProcessRequest", format, text);
        EmptySlotBuffer(slot);
        ReleaseConnection(slot, true);
        slot = nullptr;
        retry = fromPool;
        wait = fromPool ? 1 : 0;
        return kTryAgain;
    };
    /* A connection whose stream is out of step (bytes nobody asked for,
       an extra frame, a close) would hand this request another one's
       reply: it is given up before the request goes out on it. */
    if (VqTliStreamHasInput(socket))
        return outOfStep("Unasked input on connection '0x%p'. Connection closed.");
    if (VqAgentTli_TCPSendMsg(&socket, slot->m_Buffer.GetBuffer(),
                              static_cast<int>(slot->m_Buffer.GetDataLength())) < 0)
        return socketFailed("VqAgentTli_TCPSendMsg");

    /* Read as it arrives, never zeroed ahead: the buffer grows with the
       bytes, not with the length field. */
    slot->m_Buffer.SetMaxAllowedSize(CVqTliBuffer::kMaxAllowedSize);
    VqTliFrameReport report;
    const int rc =
        VqTliReceiveFrame(socket, m_RequestTimeout, slot->m_Buffer, VQ_TLI_READ_ALONE, &report);
    if (rc == VQ_TLI_RECV_TIMEOUT) {
        VQ_SERVER_TRACE("ProcessRequest",
                        "VqAgentTli_TCPReceiveBuf returns TIME-OUT. No connection retry.");
        const long now = GetTicks();
        EmptySlotBuffer(slot);
        KivAutoLock hold(m_Lock);
        if (slot->m_State == CVqConnection::STATE_CN_ABORTING || report.partial) {
            /* The server is being released, or the reply stopped half-way
               (so no late reply can be read whole from it): nobody would
               finish the slot. */
            ReleaseConnectionImpl(slot, false);
        } else {
            slot->m_State = CVqConnection::STATE_CN_TIMEDOUT;
            --m_BusyCount;
            slot->m_TimedOutAt = now;
            slot->m_RequestStart = 0;
        }
        slot = nullptr;
        return VQ_SERVER_TIMEOUT;
    }
    if (rc == VQ_TLI_RECV_ERROR)
        return socketFailed("VqAgentTli_TCPReceiveBuf");
    if (rc == VQ_TLI_RECV_CLOSED) {
        VqDecimalText count(retries);
        VQ_SERVER_TRACE("ProcessRequest",
                        "VqAgentTli_TCPReceiveBuf returns 0 on connection '0x%p'. Connection "
                        "retry# %d...",
                        text, count.c_str());
        return outOfStep(nullptr);
    }
    /* More than one frame for one request: which of them answers it cannot
       be told, so neither does. */
    if (report.extra)
        return outOfStep("More than one reply on connection '0x%p'. Connection closed.");

    bool received;
    if (m_bPlain) {
        received = CopyInto(tliBuffer, slot->m_Buffer.GetBuffer(), rc);
    } else {
        long length = 0;
        received = slot->m_pCrypto->Decrypt(rc, slot->m_Buffer.GetBuffer(), tliBuffer, &length) ==
                       CVqAgentTliCryptoProvider::CRYPT_OK &&
                   length > 0;
        if (!received)
            VQ_SERVER_TRACE("ProcessRequest", "ERROR: Bad Decrypt()");
    }
    EmptySlotBuffer(slot);
    if (received) {
        FreeConnection(slot);
    } else {
        /* A reply that fails its check leaves the session cipher (a
           stream cipher's position) and the stream in doubt: the
           connection goes. */
        tliBuffer.SetDataLength(0);
        ReleaseConnection(slot, false);
    }
    slot = nullptr;
    return received ? VQ_SERVER_OK : VQ_SERVER_FAILURE;
}

int CVqServerHandle::ProcessRequest(CVqTliBuffer& tliBuffer, CVqConnection* slot)
{
    const bool fromPool = slot == nullptr;
    int retries = 0;
    int wait = 1;
    bool retry = false;
    /* Every slot may fail once (a pool gone stale), plus the reconnects:
       a server that takes every connection and then drops it cannot keep
       one request going round for ever. */
    const int maxAttempts = m_MaxConnections + 3;
    int attempts = 0;
    for (;;) {
        if (!slot) {
            if (m_bClosing) {
                VQ_SERVER_TRACE("ProcessRequest",
                                "The server is being disabled. No connection retry.");
                return VQ_SERVER_FAILURE;
            }
            int error = 0;
            slot = GetConnection(error, wait, retry);
            if (error == VQ_SERVER_UNREACHABLE) {
                if (slot)
                    FreeConnection(slot);
                VQ_SERVER_TRACE("ProcessRequest",
                                "The Server %s is not responding and may be down. Not retrying "
                                "connection.",
                                m_pHost);
                return VQ_SERVER_FAILURE;
            }
            if (!slot) {
                if (wait) {
                    if (!retry) {
                        VQ_SERVER_TRACE("ProcessRequest",
                                        "Connection timed out. retrun VQ_ERR_TIMEOUT");
                        return VQ_SERVER_TIMEOUT;
                    }
                    if (retries > 2) {
                        VQ_SERVER_TRACE(
                            "ProcessRequest",
                            "Connection retry exceeds limit '%d'. Abort ProcessRequest.", "3");
                        return VQ_SERVER_TIMEOUT;
                    }
                    VqDecimalText next(retries + 1);
                    VQ_SERVER_TRACE("ProcessRequest",
                                    "Attempt to connect to the Policy Server. Connection retry# %d",
                                    next.c_str());
                } else if (!retry) {
                    VQ_SERVER_TRACE("ProcessRequest", "Connection error. return VQ_ERR_FAILURE");
                    return VQ_SERVER_FAILURE;
                }
                ++retries;
                retry = true;
                wait = 1;
                continue;
            }
        }
        if (++attempts > maxAttempts) {
            FreeConnection(slot);
            VqDecimalText limit(maxAttempts);
            VQ_SERVER_TRACE("ProcessRequest",
                            "Connection retry exceeds limit '%d'. Abort ProcessRequest.",
                            limit.c_str());
            tliBuffer.SetDataLength(0);
            return VQ_SERVER_FAILURE;
        }
        const int result = SendAndReceive(tliBuffer, slot, fromPool, retries, retry, wait);
        if (result != kTryAgain)
            return result;
    }
}
