/*
 * Keeps a first-in, first-out queue of entries, each with its own event on which a thread sleeps
 * until it is handed a connection slot. EnqueueEntry reuses a spare entry or creates one, the
 * caller sleeps in Entry::Wait, and another thread dequeues the entry and calls Wakeup;
 * DeallocateEntry then puts it on the free list. The lists and counts are changed without a lock
 * here, so callers must serialise those calls but wait outside their lock. An event has its own
 * mutex and can outlive its entry.
 */
#include "VqWaitQueue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

/* An absolute deadline milliseconds from now on the monotonic clock, which
   a change of the time of day cannot move. */
timespec deadlineAfter(long milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (milliseconds < 0)
        milliseconds = 0;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second or the timed wait is refused. One carry is enough, as
    // both parts are below a second: 1500 ms added to 0.7 s gives 1.2 s of nanoseconds, hence one
    // more second and 0.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

} // namespace

CVqWaitQueue::EntryEvent::EntryEvent(bool manualReset)
    : m_Signal(SIGNAL_IDLE), m_bManualReset(manualReset), m_Waiters(0)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // The condition variable must measure by the same clock as deadlineAfter; by default it would
    // compare the monotonic deadline with the time of day.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Cond, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&m_Mutex, nullptr);
}

CVqWaitQueue::EntryEvent::~EntryEvent()
{
    pthread_cond_destroy(&m_Cond);
    pthread_mutex_destroy(&m_Mutex);
}

CVqWaitQueue::Entry::Entry()
    : m_pConnection(nullptr), m_pNext(nullptr), m_pEvent(new EntryEvent(false))
{
}

CVqWaitQueue::Entry::~Entry()
{
    EntryEvent* event = m_pEvent;
    m_pEvent = nullptr;
    pthread_mutex_lock(&event->m_Mutex);
    event->m_Signal = EntryEvent::SIGNAL_ABANDONED;
    // Waiters still have to lock this mutex on their way out, so the event may be deleted here
    // only when nobody is inside; otherwise the last waiter deletes it.
    bool waitersInside = event->m_Waiters > 0;
    if (waitersInside)
        pthread_cond_broadcast(&event->m_Cond);
    pthread_mutex_unlock(&event->m_Mutex);
    if (!waitersInside)
        delete event;
}

int CVqWaitQueue::Entry::Wait(long milliseconds)
{
    /* Only the event is touched from here on: the entry may be destroyed
       while this thread waits. */
    EntryEvent* event = m_pEvent;
    pthread_mutex_lock(&event->m_Mutex);
    ++event->m_Waiters;
    int rc = 0;
    // A Wakeup that came before Wait counts at once, because the signal stays set; the inner loop
    // absorbs spurious wakeups.
    if (event->m_Signal == EntryEvent::SIGNAL_IDLE) {
        timespec deadline = deadlineAfter(milliseconds);
        while (event->m_Signal == EntryEvent::SIGNAL_IDLE && rc == 0)
            rc = pthread_cond_timedwait(&event->m_Cond, &event->m_Mutex, &deadline);
    }
    --event->m_Waiters;

    /* A signal that came with the deadline still counts, and an abandoned
       event is freed by the last thread out, however its wait ended. */
    if (event->m_Signal == EntryEvent::SIGNAL_ABANDONED) {
        bool last = event->m_Waiters == 0;
        pthread_mutex_unlock(&event->m_Mutex);
        if (last)
            delete event;
        return WAIT_ABANDONED;
    }
    if (event->m_Signal == EntryEvent::SIGNAL_SET) {
        // An auto-reset signal is consumed by the one waiter that leaves with it, so the next Wait
        // sleeps again.
        if (!event->m_bManualReset)
            event->m_Signal = EntryEvent::SIGNAL_IDLE;
        pthread_mutex_unlock(&event->m_Mutex);
        return WAIT_SIGNALLED;
    }
    pthread_mutex_unlock(&event->m_Mutex);
    return rc == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_ABANDONED;
}

void CVqWaitQueue::Entry::Wakeup(CVqConnection* slot)
{
    // The slot is stored before the signal is set under the mutex, so a thread that sees
    // SIGNAL_SET also sees the slot.
    m_pConnection = slot;
    EntryEvent* event = m_pEvent;
    pthread_mutex_lock(&event->m_Mutex);
    event->m_Signal = EntryEvent::SIGNAL_SET;
    if (event->m_bManualReset)
        pthread_cond_broadcast(&event->m_Cond);
    else
        pthread_cond_signal(&event->m_Cond);
    pthread_mutex_unlock(&event->m_Mutex);
}

CVqWaitQueue::CVqWaitQueue()
    : m_pHead(nullptr), m_pTail(nullptr), m_pFreeList(nullptr), m_QueuedCount(0),
      m_FreeCount(0), m_AllocatedCount(0)
{
}

CVqWaitQueue::~CVqWaitQueue()
{
    /* Queued entries belong to nobody else once the queue goes: each is
       woken empty and destroyed, so a thread inside its Wait returns -1 and
       frees the event on its way out. */
    while (Entry* entry = DequeueEntry()) {
        entry->m_pConnection = nullptr;
        delete entry;
    }
    while (Entry* entry = m_pFreeList) {
        m_pFreeList = entry->m_pNext;
        delete entry;
    }
    m_FreeCount = 0;
}

CVqWaitQueue::Entry* CVqWaitQueue::EnqueueEntry()
{
    Entry* entry = m_pFreeList;
    if (entry) {
        m_pFreeList = entry->m_pNext;
        entry->m_pNext = nullptr;
        --m_FreeCount;
    } else {
        entry = new Entry();
        ++m_AllocatedCount;
    }
    if (m_pTail)
        m_pTail->m_pNext = entry;
    else
        m_pHead = entry;
    m_pTail = entry;
    ++m_QueuedCount;
    return entry;
}

CVqWaitQueue::Entry* CVqWaitQueue::DequeueEntry()
{
    Entry* entry = m_pHead;
    if (!entry)
        return nullptr;
    m_pHead = entry->m_pNext;
    if (!m_pHead)
        m_pTail = nullptr;
    entry->m_pNext = nullptr;
    --m_QueuedCount;
    return entry;
}

CVqWaitQueue::Entry* CVqWaitQueue::RemoveEntry(Entry* entry)
{
    if (!entry)
        return nullptr;
    Entry* previous = nullptr;
    for (Entry* current = m_pHead; current; previous = current, current = current->m_pNext) {
        if (current != entry)
            continue;
        if (previous)
            previous->m_pNext = current->m_pNext;
        else
            m_pHead = current->m_pNext;
        if (m_pTail == current)
            m_pTail = previous;
        current->m_pNext = nullptr;
        --m_QueuedCount;
        return current;
    }
    return nullptr;
}

void CVqWaitQueue::DequeueAllEntries()
{
    // Waiters return WAIT_SIGNALLED with a null slot, so they must check it. The entries are not
    // put on the free list here.
    while (Entry* entry = DequeueEntry())
        entry->Wakeup(nullptr);
}

void CVqWaitQueue::DeallocateEntry(Entry* entry)
{
    if (!entry)
        return;
    // A Wakeup may have come just after a timeout and left the signal set; without this reset the
    // next user of the entry would return from Wait at once with no slot.
    pthread_mutex_lock(&entry->m_pEvent->m_Mutex);
    entry->m_pEvent->m_Signal = EntryEvent::SIGNAL_IDLE;
    pthread_mutex_unlock(&entry->m_pEvent->m_Mutex);
    entry->m_pConnection = nullptr;
    // m_pNext links both lists, so the entry must already be off the queue.
    entry->m_pNext = m_pFreeList;
    m_pFreeList = entry;
    ++m_FreeCount;
}

char* CVqWaitQueue::PrintStats(char* textBuffer) { return PrintStats(textBuffer, kStatsTextSize); }

char* CVqWaitQueue::PrintStats(char* textBuffer, size_t size)
{
    if (textBuffer) {
        if (size > 0)
            snprintf(textBuffer, size,
                     "        Queue:\n"
                     "            entry count is %d\n"
                     "            free entry count is %d\n"
                     "            allocated entry count is %d\n",
                     m_QueuedCount, m_FreeCount, m_AllocatedCount);
        return textBuffer;
    }
    VQ_TRACE(VQ_TC_STATISTICS, "PrintStats", [&](VqTracing& record) {
        VqSetMessage(record, "Server wait queue statistics");
        record.SetData(43, m_QueuedCount);
        record.SetData(44, m_FreeCount);
        record.SetData(45, m_QueuedCount - m_FreeCount);
    });
    return nullptr;
}
