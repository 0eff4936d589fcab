#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliFrameReceive.h"
#include "VqAgentTliIO.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"
#include "VqTickClock.h"
#include "VqTliBuffer.h"

void CVqServerHandle::EmptySlotBuffer(CVqConnection* slot)
{
    slot->m_Buffer.SetDataLength(0);
    /* Keep the first block for the next request; give back what a large
       reply made it grow to. */
    if (slot->m_Buffer.GetBufferSize() > CVqTliBuffer::kMinBlockSize)
        slot->m_Buffer.SetSize(CVqTliBuffer::kMinBlockSize, CVqTliBuffer::TREAT_KEEP_UNFILLED);
}

int CVqServerHandle::RetryTimedoutConnections()
{
    const long now = GetTicks();
    CVqConnection* answered = nullptr;
    int received = 0;
    {
        KivAutoLock hold(m_Lock);
        bool freeExists = false;
        bool stillWaiting = false;
        for (int i = 0; i < m_MaxConnections && !answered; ++i) {
            CVqConnection* slot = &m_pConnections[i];
            if (slot->m_State == CVqConnection::STATE_CN_FREE) {
                freeExists = true;
                continue;
            }
            if (slot->m_State != CVqConnection::STATE_CN_TIMEDOUT)
                continue;
            VqTliFrameReport report;
            int rc = VqTliReceiveFrame(slot->m_Socket, -1, slot->m_Buffer, VQ_TLI_READ_ALONE,
                                       &report);
            /* Half a late reply cannot be finished later without waiting
               here, and an extra frame behind it puts the stream out of
               step: the connection is given up either way. */
            if (report.partial || report.extra)
                rc = VQ_TLI_RECV_CLOSED;
            if (rc != VQ_TLI_RECV_TIMEOUT) {
                answered = slot;
                received = rc;
            } else if (TicksToSeconds(now - slot->m_TimedOutAt) > kLateReplySeconds) {
                /* Closed under the mutex: nobody owns a timed-out slot, and
                   a concurrent walk must not close it after it was reused. */
                VQ_SERVER_TRACE("RetryTimedoutConnections", "Failed to resurrect timedout connection.");
                ReleaseConnectionImpl(slot, false);
                return VQ_SERVER_UNREACHABLE;
            } else {
                stillWaiting = true;
            }
        }
        if (!answered)
            return freeExists && !stillWaiting ? VQ_SERVER_OK : VQ_SERVER_NOT_RECOVERED;
        answered->m_State = CVqConnection::STATE_CN_BUSY;
        ++m_BusyCount;
    }

    if (received <= 0) {
        VQ_SERVER_TRACE("RetryTimedoutConnections", "Failed to resurrect timedout connection.");
        EmptySlotBuffer(answered);
        ReleaseConnection(answered, false);
        return VQ_SERVER_UNREACHABLE;
    }
    /* The late reply is read and thrown away; it only shows that the
       connection still works. */
    bool decrypted = m_bPlain != 0;
    try {
        CVqTliBuffer discarded(CVqTliBuffer::kMaxAllowedSize);
        long length = 0;
        if (!decrypted)
            decrypted = answered->m_pCrypto->Decrypt(received, answered->m_Buffer.GetBuffer(),
                                                     discarded, &length) ==
                            CVqAgentTliCryptoProvider::CRYPT_OK &&
                        length > 0;
        discarded.ZeroFill();
    } catch (...) {
        VQ_SERVER_TRACE("RetryTimedoutConnections",
                        "Failed to resurrect timedout connection, exception.");
        EmptySlotBuffer(answered);
        ReleaseConnection(answered, false);
        return VQ_SERVER_UNREACHABLE;
    }
    EmptySlotBuffer(answered);
    if (!decrypted) {
        VQ_SERVER_TRACE("RetryTimedoutConnections",
                        "Failed to resurrect timedout connection, decrypt failed.");
        ReleaseConnection(answered, false);
        return VQ_SERVER_UNREACHABLE;
    }
    VQ_SERVER_TRACE("RetryTimedoutConnections", "Resurrected timedout connection.");
    FreeConnection(answered);
    return VQ_SERVER_OK;
}
