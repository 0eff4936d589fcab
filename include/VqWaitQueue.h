#ifndef VQ_WAIT_QUEUE_H
#define VQ_WAIT_QUEUE_H

#include <pthread.h>
#include <stddef.h>

#include "vq_export.h"

class CVqConnection;

/* The first-come queue of threads waiting for a server's connection slot.
   The queue, its links and the entries' slots are changed under the owning
   server's mutex; a thread waits on its own entry's event without that
   mutex. Entries are recycled through a free list and freed only with the
   queue. */
class VQ_EXPORT CVqWaitQueue {
public:
    /* Results of Entry::Wait. */
    enum { WAIT_SIGNALLED = 0, WAIT_ABANDONED = -1, WAIT_TIMEOUT = -2 };

    /* The wake-up of one entry. It lives on its own allocation so that it
       can outlive its entry while a thread is still inside Wait: whoever
       leaves it last frees it. */
    class VQ_EXPORT EntryEvent {
    public:
        enum { SIGNAL_IDLE = 0, SIGNAL_SET = 1, SIGNAL_ABANDONED = 2 };

        /* manualReset: a wake-up reaches every waiter and the signal stays
           set after a wait; otherwise one waiter is woken and its wait
           clears the signal. */
        explicit EntryEvent(bool manualReset);
        ~EntryEvent();
        EntryEvent(const EntryEvent&) = delete;
        EntryEvent& operator=(const EntryEvent&) = delete;

        pthread_cond_t m_Cond; /* waits against the monotonic clock */
        pthread_mutex_t m_Mutex;
        int m_Signal;
        bool m_bManualReset;
        int m_Waiters; /* threads inside Wait */
    };

    class VQ_EXPORT Entry {
    public:
        Entry();
        /* Abandons the event: threads still inside Wait return -1 and the
           last of them frees it. */
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        /* 0 signalled, -2 time-out, -1 abandoned or a wait error. After -1
           because the entry was destroyed, the entry must not be touched. */
        int Wait(long milliseconds);
        /* Hands slot (or none) to the waiting thread. */
        void Wakeup(CVqConnection* slot);

        CVqConnection* m_pConnection; /* the slot handed over, none when woken empty */
        Entry* m_pNext;               /* next in the queue or the free list */
        EntryEvent* m_pEvent;
    };

    /* Longest text PrintStats writes, terminator included. */
    static constexpr size_t kStatsTextSize = 256;

    CVqWaitQueue();
    /* Every queued entry is woken with no slot and abandoned (a thread
       inside Wait returns -1), then the free list is destroyed. */
    ~CVqWaitQueue();
    CVqWaitQueue(const CVqWaitQueue&) = delete;
    CVqWaitQueue& operator=(const CVqWaitQueue&) = delete;

    /* An entry from the free list (or a new one), appended at the tail. */
    Entry* EnqueueEntry();
    /* Removes and returns the head entry, or null. */
    Entry* DequeueEntry();
    /* Unlinks entry when it is still queued and returns it; else null. */
    Entry* RemoveEntry(Entry* entry);
    /* Dequeues every entry and wakes each with no slot. */
    void DequeueAllEntries();
    /* Clears the entry's signal and slot and keeps it for reuse. */
    void DeallocateEntry(Entry* entry);

    /* Writes the queue's statistics block (at most kStatsTextSize bytes
       with the terminator) into textBuffer and returns it; with none,
       traces them and returns null. */
    char* PrintStats(char* textBuffer);
    /* The same into a buffer of size bytes, cut to fit. */
    char* PrintStats(char* textBuffer, size_t size);

    int QueuedCount() const { return m_QueuedCount; }
    int FreeCount() const { return m_FreeCount; }
    int AllocatedCount() const { return m_AllocatedCount; }

    Entry* m_pHead;
    Entry* m_pTail;
    Entry* m_pFreeList;
    int m_QueuedCount;
    int m_FreeCount;
    int m_AllocatedCount;
};

#endif
