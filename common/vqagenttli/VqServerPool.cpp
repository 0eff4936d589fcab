#include <sys/socket.h>

#include <atomic>

#include "VqDecimalText.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"
#include "VqTickClock.h"

namespace {

/* The slot a thread took last, per server: the thread's own connection.
   A thread that keeps to its own connection keeps talking to the same peer
   thread, which spares a CPU migration and a cross-CPU wake-up per request
   under many threads. Server ids are never reused, so a hint left by a
   destroyed server never matches; the slot itself is checked under the
   server mutex before use. */
struct SlotHint {
    int serverId = -1;
    int index = -1;
};

constexpr unsigned kHintWays = 4; /* a thread usually talks to few servers */
thread_local SlotHint t_SlotHints[kHintWays];

SlotHint& HintFor(int serverId)
{
    return t_SlotHints[static_cast<unsigned>(serverId) % kHintWays];
}

/* A number of the calling thread's own, never 0 (a slot no thread took). */
unsigned long ThreadToken()
{
    static std::atomic<unsigned long> next{1};
    thread_local unsigned long token = next.fetch_add(1);
    return token;
}

} // namespace

bool CVqServerHandle::OwnsSlot(const CVqConnection* slot) const
{
    return slot && m_pConnections && slot >= m_pConnections &&
           slot < m_pConnections + m_MaxConnections;
}

CVqConnection* CVqServerHandle::GetConnection(int& error, int wait, bool retry)
{
    m_Lock.Lock();
    CVqConnection* taken = nullptr;
    if (m_bRoundRobin) {
        for (int i = 0; i < m_MaxConnections && !taken && !m_ConnQueue.empty(); ++i) {
            VqDecimalText size(static_cast<long>(m_ConnQueue.size()));
            VQ_SERVER_TRACE("GetConnection", "m_ConnQueue size:(%d).", size.c_str());
            CVqConnection* front = m_ConnQueue.front();
            m_ConnQueue.pop_front();
            /* A queued slot that was closed since, or is already taken,
               is dropped: it is queued again when it is freed again. */
            if (front->m_State == CVqConnection::STATE_CN_FREE)
                taken = front;
        }
    } else {
        /* While the pool may grow, another thread's connection is left to
           it: a new one is made for this thread instead. */
        taken = FindFreeSlot(m_OpenCount >= m_MaxConnections);
    }
    if (taken) {
        TakeSlot(taken);
        m_Lock.Unlock();
        return taken;
    }
    if (!wait) {
        m_Lock.Unlock();
        return nullptr;
    }

    CVqWaitQueue::Entry* entry = m_WaitQueue.EnqueueEntry();
    m_Lock.Unlock();

    const int created = CreateConnections(m_ConnectionStep, retry);
    {
        KivAutoLock hold(m_Lock);
        /* Nothing was handed over, but a connection another thread used is
           free: better than waiting for one that may never come. */
        CVqConnection* other = m_bRoundRobin ? nullptr : FindFreeSlot(true);
        if (other && m_WaitQueue.RemoveEntry(entry)) {
            m_WaitQueue.DeallocateEntry(entry);
            TakeSlot(other);
            return other;
        }
        if (created != VQ_SERVER_OK) {
            error = created;
            if (m_WaitQueue.RemoveEntry(entry)) {
                m_WaitQueue.DeallocateEntry(entry);
                return nullptr;
            }
            /* A slot was handed over meanwhile: the wait below returns at once. */
        }
    }

    const long milliseconds = static_cast<long>(m_RequestTimeout) * 1000;
    const int waited = entry->Wait(milliseconds);
    KivAutoLock hold(m_Lock);
    if (waited != CVqWaitQueue::WAIT_SIGNALLED)
        m_WaitQueue.RemoveEntry(entry);
    taken = entry->m_pConnection;
    m_WaitQueue.DeallocateEntry(entry);
    if (taken)
        RememberSlot(taken);
    return taken;
}

/* Not for round robin: it is chosen to spread requests over the
   connections in freeing order, which a preference would defeat. */
CVqConnection* CVqServerHandle::FindFreeSlot(bool anyOwner)
{
    if (!m_pConnections || m_MaxConnections <= 0)
        return nullptr;
    /* From the thread's own slot on, so it gets that one back first. */
    const SlotHint& hint = HintFor(m_ServerId);
    const int start =
        hint.serverId == m_ServerId && hint.index >= 0 && hint.index < m_MaxConnections ? hint.index
                                                                                        : 0;
    const unsigned long me = ThreadToken();
    for (int i = 0; i < m_MaxConnections; ++i) {
        CVqConnection* slot = &m_pConnections[(start + i) % m_MaxConnections];
        if (slot->m_State == CVqConnection::STATE_CN_FREE &&
            (anyOwner || slot->m_Owner == 0 || slot->m_Owner == me))
            return slot;
    }
    return nullptr;
}

void CVqServerHandle::TakeSlot(CVqConnection* slot)
{
    slot->m_State = CVqConnection::STATE_CN_BUSY;
    --m_FreeCount;
    ++m_BusyCount;
    RememberSlot(slot);
}

void CVqServerHandle::RememberSlot(CVqConnection* slot)
{
    if (!OwnsSlot(slot))
        return;
    slot->m_Owner = ThreadToken();
    SlotHint& hint = HintFor(m_ServerId);
    hint.serverId = m_ServerId;
    hint.index = static_cast<int>(slot - m_pConnections);
}

void CVqServerHandle::FreeConnection(CVqConnection* slot)
{
    if (!OwnsSlot(slot))
        return;
    const long now = GetTicks();
    KivAutoLock hold(m_Lock);
    if (slot->m_State == CVqConnection::STATE_CN_ABORTING) {
        ReleaseConnectionImpl(slot, false);
        return;
    }
    /* Only the owner of a busy slot hands it back; a second hand-back
       would queue it twice. */
    if (slot->m_State != CVqConnection::STATE_CN_BUSY)
        return;
    /* Only a request that was really sent is measured: a slot whose
       request timed out (start 0) or that carried none gives no sample. */
    if (slot->m_RequestStart > 0)
        UpdatePerformanceStats(now, now - slot->m_RequestStart);
    slot->m_RequestStart = 0;
    slot->m_LastFreed = now;
    if (CVqWaitQueue::Entry* waiter = m_WaitQueue.DequeueEntry()) {
        /* Straight to the longest-waiting thread: the slot stays busy and
           changes owner under the mutex. */
        waiter->Wakeup(slot);
        return;
    }
    --m_BusyCount;
    slot->m_State = CVqConnection::STATE_CN_FREE;
    ++m_FreeCount;
    if (m_bRoundRobin)
        m_ConnQueue.push_back(slot);
}

void CVqServerHandle::ReleaseConnection(CVqConnection* slot, bool markRetry)
{
    KivAutoLock hold(m_Lock);
    ReleaseConnectionImpl(slot, markRetry);
}

void CVqServerHandle::ReleaseConnectionImpl(CVqConnection* slot, bool markRetry)
{
    if (!OwnsSlot(slot) || !slot->IsOpen())
        return;
    const int retryState = slot->m_RetryState;
    const int state = slot->m_State;
    slot->Release();
    --m_OpenCount;
    if (state == CVqConnection::STATE_CN_FREE)
        --m_FreeCount;
    else if (state == CVqConnection::STATE_CN_BUSY || state == CVqConnection::STATE_CN_ABORTING)
        --m_BusyCount;
    if (markRetry && retryState != CVqConnection::RETRY_CN_FAILED)
        slot->m_RetryState = CVqConnection::RETRY_CN_PENDING;
    slot->m_RequestStart = 0;
    VQ_SERVER_TRACE("ReleaseConnection", "Release Connection");
}

void CVqServerHandle::ReleaseAllConnections()
{
    KivAutoLock hold(m_Lock);
    /* Waiters go first and also with nothing open: a thread whose
       reconnect opened nothing waits for a hand-over that a released
       server never makes. */
    m_WaitQueue.DequeueAllEntries();
    if (m_OpenCount == 0 || !m_pConnections)
        return;
    VQ_SERVER_TRACE("ReleaseAllConnections", "Releasing all connections.");
    for (int i = 0; i < m_MaxConnections; ++i) {
        CVqConnection* slot = &m_pConnections[i];
        if (slot->m_State == CVqConnection::STATE_CN_BUSY) {
            slot->m_State = CVqConnection::STATE_CN_ABORTING;
            SlotText text(slot);
            VQ_SERVER_TRACE("ReleaseAllConnections",
                            "Setting connection(0x%p) to CVqConnection::STATE_CN_ABORTING.", text);
            /* Shut, not closed: the owner still uses the descriptor and
               closes it when it hands the slot back, so its number cannot
               be reused under the owner's I/O. */
            if (slot->m_Socket >= 0)
                shutdown(slot->m_Socket, SHUT_RDWR);
        } else if (slot->IsOpen() && slot->m_State != CVqConnection::STATE_CN_ABORTING) {
            ReleaseConnectionImpl(slot, false);
        }
    }
}

void CVqServerHandle::Disable()
{
    /* First, so that no request woken below reconnects or sends again. */
    m_bClosing = true;
    ReleaseAllConnections();
}

bool CVqServerHandle::DeleteIdleConnections(bool force)
{
    const long now = GetTicks();
    KivAutoLock hold(m_Lock);
    bool released = false;
    for (int i = 0; i < m_MaxConnections; ++i) {
        CVqConnection* slot = &m_pConnections[i];
        bool idle = false;
        if (slot->m_State == CVqConnection::STATE_CN_FREE) {
            idle = TicksToSeconds(now - slot->m_LastFreed) >= kIdleSeconds;
        } else if (slot->m_State == CVqConnection::STATE_CN_TIMEDOUT) {
            /* Idle long enough before the request that then timed out. */
            idle = force ||
                   TicksToSeconds(slot->m_TimedOutAt - slot->m_LastFreed) - m_RequestTimeout >=
                       kIdleSeconds;
        }
        if (idle) {
            VQ_SERVER_TRACE("DeleteIdleConnections", "Deleting idle connections.");
            ReleaseConnectionImpl(slot, false);
            released = true;
        }
    }
    return released;
}
