#ifndef KIV_RW_LOCK_H
#define KIV_RW_LOCK_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

#include "VqCacheLine.h"
#include "vq_export.h"

class KivRWLock;

enum KivRWLockAccessType_t { KIV_RWLOCK_NONE = 0, KIV_RWLOCK_READ = 1, KIV_RWLOCK_WRITE = 2 };

/* A condition variable borrowed by a waiting thread; kept on the lock's
   free list between waits. */
struct KivRWLockCond {
    KivRWLockCond* next;
    pthread_cond_t cond;
};

/* One waiting thread, on that thread's stack. */
struct KivRWLockWaiter {
    KivRWLock* lock;
    KivRWLockCond* cond;
    KivRWLockWaiter* next;
    bool writer;
};

/* A first-come read/write lock. A reader waits only for a writer that holds
   the lock or is queued ahead of it; a writer waits for every holder and
   every waiter ahead of it. So a waiting writer keeps later readers out.

   A thread holds at most one hold at a time and releases it with the
   matching unlock. Each thread records its own holds (in thread-local
   storage, so the record costs no shared lock and no allocation per hold);
   the record catches a second lock or an unmatched unlock: the call is
   refused (false) and traced, and the lock stays as it was.

   A read hold while no writer holds or waits costs one atomic operation
   each way and no mutex. */
class VQ_EXPORT KivRWLock {
public:
    explicit KivRWLock(const char* name);
    ~KivRWLock();
    KivRWLock(const KivRWLock&) = delete;
    KivRWLock& operator=(const KivRWLock&) = delete;

    bool ReadLock();
    bool ReadUnlock();
    bool WriteLock();
    bool WriteUnlock();

    const std::string& Name() const { return m_Name; }
    /* The calling thread's hold. */
    KivRWLockAccessType_t HeldByMe();
    /* Threads queued for the lock, for diagnostics. */
    int WaiterCount();

private:
    KivRWLockCond* BorrowCond();
    void ReturnCond(KivRWLockCond* cond);
    void Append(KivRWLockWaiter* waiter);
    void Unlink(KivRWLockWaiter* waiter);
    bool WriterAhead(const KivRWLockWaiter* waiter) const;
    void SignalHead();
    int Readers() const;
    void RefreshBlocked();
    /* Refuses a call that breaks the one-hold rule: true when refused. */
    bool Refused(const char* operation, KivRWLockAccessType_t needed);

    /* The holding readers, and a bit set while a writer holds or anyone
       waits (so readers must take the mutex). Every read hold writes it:
       it has a line to itself. */
    alignas(kVqCacheLine) std::atomic<unsigned> m_Word;
    alignas(kVqCacheLine) int m_Writers;
    KivRWLockWaiter* m_pWaitHead;
    KivRWLockWaiter* m_pWaitTail;
    std::string m_Name;
    KivRWLockCond* m_pFreeConds;
    /* Names this lock in the threads' hold records; never reused, so a
       record can never be taken for another lock at the same address. */
    std::uint64_t m_Id;
    pthread_mutex_t m_Mutex;
};

/* Holds a KivRWLock for reading (or writing) for the life of a scope. A
   refused lock is not released at the end, so a second hold taken by
   mistake cannot free the thread's first one. */
class KivReadLockGuard {
public:
    explicit KivReadLockGuard(KivRWLock& lock) : m_lock(lock), m_held(lock.ReadLock()) {}
    ~KivReadLockGuard()
    {
        if (m_held)
            m_lock.ReadUnlock();
    }
    bool Held() const { return m_held; }
    KivReadLockGuard(const KivReadLockGuard&) = delete;
    KivReadLockGuard& operator=(const KivReadLockGuard&) = delete;

private:
    KivRWLock& m_lock;
    bool m_held;
};

class KivWriteLockGuard {
public:
    explicit KivWriteLockGuard(KivRWLock& lock) : m_lock(lock), m_held(lock.WriteLock()) {}
    ~KivWriteLockGuard()
    {
        if (m_held)
            m_lock.WriteUnlock();
    }
    bool Held() const { return m_held; }
    KivWriteLockGuard(const KivWriteLockGuard&) = delete;
    KivWriteLockGuard& operator=(const KivWriteLockGuard&) = delete;

private:
    KivRWLock& m_lock;
    bool m_held;
};

#endif
