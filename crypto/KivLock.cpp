#include "KivLock.h"

KivLock::KivLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

KivLock::~KivLock()
{
    pthread_mutex_destroy(&m_mutex);
}

namespace {

/* Rounds of the spin before a waiter sleeps; each round pauses twice as
   long as the one before: 255 pauses in all, a few microseconds, about
   what a queue of a dozen short holds takes to drain. */
constexpr int kSpinRounds = 8;

inline void Pause(int times)
{
    for (int i = 0; i < times; ++i)
        __builtin_ia32_pause();
}

} // namespace

void KivLock::Lock()
{
    /* Holders keep the mutex for a few hundred nanoseconds: a waiter that
       slept instead would cost a wake-up by the holder and, under many
       threads, usually a move to another processor. */
    for (int round = 0; round < kSpinRounds; ++round) {
        if (pthread_mutex_trylock(&m_mutex) == 0)
            return;
        Pause(1 << round);
    }
    pthread_mutex_lock(&m_mutex);
}

void KivLock::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}
