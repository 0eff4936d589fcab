#ifndef KIV_LOCK_H
#define KIV_LOCK_H

#include <pthread.h>

#include "vq_export.h"

/* The portable recursive mutex used by every subsystem. */
class VQ_EXPORT KivLock {
public:
    KivLock();
    ~KivLock();
    KivLock(const KivLock&) = delete;
    KivLock& operator=(const KivLock&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

/* Holds a KivLock for the life of a scope. */
class KivAutoLock {
public:
    explicit KivAutoLock(KivLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~KivAutoLock() { m_lock.Unlock(); }
    KivAutoLock(const KivAutoLock&) = delete;
    KivAutoLock& operator=(const KivAutoLock&) = delete;

private:
    KivLock& m_lock;
};

#endif
