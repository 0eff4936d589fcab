#ifndef VQ_CLUSTER_LOCKS_H
#define VQ_CLUSTER_LOCKS_H

#include "KivRWLock.h"

/* Holds a cluster's read/write lock for a scope. A hold the lock refuses
   (the thread already holds it) is not released at the end either, so the
   outer hold stays intact. */
class VqReadHold {
public:
    explicit VqReadHold(KivRWLock& lock) : m_lock(lock), m_held(lock.ReadLock()) {}
    ~VqReadHold()
    {
        if (m_held)
            m_lock.ReadUnlock();
    }
    VqReadHold(const VqReadHold&) = delete;
    VqReadHold& operator=(const VqReadHold&) = delete;

private:
    KivRWLock& m_lock;
    bool m_held;
};

class VqWriteHold {
public:
    explicit VqWriteHold(KivRWLock& lock) : m_lock(lock), m_held(lock.WriteLock()) {}
    ~VqWriteHold()
    {
        if (m_held)
            m_lock.WriteUnlock();
    }
    VqWriteHold(const VqWriteHold&) = delete;
    VqWriteHold& operator=(const VqWriteHold&) = delete;

private:
    KivRWLock& m_lock;
    bool m_held;
};

#endif
