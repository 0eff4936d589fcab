#include "KivRWLock.h"

#include <atomic>
#include <utility>
#include <vector>

#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

std::atomic<std::uint64_t> s_nextLockId{1};

/* The calling thread's holds: (lock id, hold). A thread holds few locks at
   once, so a short list searched in order is enough; it keeps its capacity,
   so taking and releasing holds allocates nothing once it has grown. */
thread_local std::vector<std::pair<std::uint64_t, KivRWLockAccessType_t>> t_holds;

KivRWLockAccessType_t heldBySelf(std::uint64_t lockId)
{
    for (const auto& entry : t_holds)
        if (entry.first == lockId)
            return entry.second;
    return KIV_RWLOCK_NONE;
}

void recordHold(std::uint64_t lockId, KivRWLockAccessType_t type)
{
    t_holds.emplace_back(lockId, type);
}

void forgetHold(std::uint64_t lockId)
{
    for (auto it = t_holds.begin(); it != t_holds.end(); ++it)
        if (it->first == lockId) {
            *it = t_holds.back();
            t_holds.pop_back();
            return;
        }
}

const char* holdName(KivRWLockAccessType_t type)
{
    return type == KIV_RWLOCK_WRITE ? "writing" : "reading";
}

/* Holds the lock's own mutex for a scope. */
class MutexHold {
public:
    explicit MutexHold(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~MutexHold() { pthread_mutex_unlock(&m_mutex); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

} // namespace

KivRWLock::KivRWLock(const char* name)
    : m_Word(0), m_Writers(0), m_pWaitHead(nullptr), m_pWaitTail(nullptr), m_Name(name ? name : ""),
      m_pFreeConds(nullptr), m_Id(s_nextLockId.fetch_add(1))
{
    pthread_mutex_init(&m_Mutex, nullptr);
}

KivRWLock::~KivRWLock()
{
    while (KivRWLockCond* cond = m_pFreeConds) {
        m_pFreeConds = cond->next;
        pthread_cond_destroy(&cond->cond);
        delete cond;
    }
    pthread_mutex_destroy(&m_Mutex);
}

KivRWLockAccessType_t KivRWLock::HeldByMe()
{
    return heldBySelf(m_Id);
}

int KivRWLock::WaiterCount()
{
    MutexHold hold(m_Mutex);
    int count = 0;
    for (const KivRWLockWaiter* waiter = m_pWaitHead; waiter; waiter = waiter->next)
        ++count;
    return count;
}

KivRWLockCond* KivRWLock::BorrowCond()
{
    KivRWLockCond* cond = m_pFreeConds;
    if (cond) {
        m_pFreeConds = cond->next;
    } else {
        cond = new KivRWLockCond;
        pthread_cond_init(&cond->cond, nullptr);
    }
    cond->next = nullptr;
    return cond;
}

void KivRWLock::ReturnCond(KivRWLockCond* cond)
{
    cond->next = m_pFreeConds;
    m_pFreeConds = cond;
}

void KivRWLock::Append(KivRWLockWaiter* waiter)
{
    waiter->next = nullptr;
    if (m_pWaitTail)
        m_pWaitTail->next = waiter;
    else
        m_pWaitHead = waiter;
    m_pWaitTail = waiter;
}

void KivRWLock::Unlink(KivRWLockWaiter* waiter)
{
    KivRWLockWaiter* previous = nullptr;
    for (KivRWLockWaiter* current = m_pWaitHead; current;
         previous = current, current = current->next) {
        if (current != waiter)
            continue;
        if (previous)
            previous->next = current->next;
        else
            m_pWaitHead = current->next;
        if (m_pWaitTail == current)
            m_pWaitTail = previous;
        current->next = nullptr;
        return;
    }
}

bool KivRWLock::WriterAhead(const KivRWLockWaiter* waiter) const
{
    for (const KivRWLockWaiter* current = m_pWaitHead; current && current != waiter;
         current = current->next)
        if (current->writer)
            return true;
    return false;
}

void KivRWLock::SignalHead()
{
    if (m_pWaitHead)
        pthread_cond_signal(&m_pWaitHead->cond->cond);
}

bool KivRWLock::Refused(const char* operation, KivRWLockAccessType_t needed)
{
    KivRWLockAccessType_t held = heldBySelf(m_Id);
    if (held == needed)
        return false;
    /* Taking the lock again would deadlock against the thread's own hold
       or count it twice; releasing a hold it does not have would free the
       lock under another thread. Either way the lock is left untouched. */
    if (needed == KIV_RWLOCK_NONE)
        VQ_TRACE_MSG(VQ_TC_CLUSTER, "KivRWLock",
                     "%s refused on %s: the thread already holds it for %s.", operation,
                     m_Name.c_str(), holdName(held));
    else
        VQ_TRACE_MSG(VQ_TC_CLUSTER, "KivRWLock",
                     "%s refused on %s: the thread does not hold it for %s.", operation,
                     m_Name.c_str(), holdName(needed));
    return true;
}

/* m_Word: the holding readers in the low bits, and kBlocked while a writer
   holds the lock or anyone waits for it. Readers count themselves in and out
   with one atomic operation while it is clear; everything else takes the
   mutex, and the bit changes only under it. */
namespace {
const unsigned kBlocked = 0x80000000u;
const unsigned kReaderMask = 0x7fffffffu;
} // namespace

int KivRWLock::Readers() const
{
    return static_cast<int>(m_Word.load(std::memory_order_acquire) & kReaderMask);
}

/* Under the mutex: the bit follows the writer and the queue. */
void KivRWLock::RefreshBlocked()
{
    if (m_Writers > 0 || m_pWaitHead)
        m_Word.fetch_or(kBlocked, std::memory_order_acq_rel);
    else
        m_Word.fetch_and(kReaderMask, std::memory_order_acq_rel);
}

bool KivRWLock::ReadLock()
{
    if (Refused("ReadLock", KIV_RWLOCK_NONE))
        return false;
    unsigned word = m_Word.load(std::memory_order_relaxed);
    while ((word & kBlocked) == 0)
        if (m_Word.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            recordHold(m_Id, KIV_RWLOCK_READ);
            return true;
        }

    MutexHold hold(m_Mutex);
    if (m_Writers > 0 || m_pWaitHead) {
        KivRWLockWaiter self = {this, BorrowCond(), nullptr, false};
        Append(&self);
        RefreshBlocked();
        for (;;) {
            if (m_Writers > 0 || WriterAhead(&self)) {
                pthread_cond_wait(&self.cond->cond, &m_Mutex);
                continue;
            }
            Unlink(&self);
            break;
        }
        ReturnCond(self.cond);
    }
    m_Word.fetch_add(1, std::memory_order_acquire);
    RefreshBlocked();
    recordHold(m_Id, KIV_RWLOCK_READ);
    /* Readers queued behind a departed writer pass one after the other. */
    if (m_pWaitHead && !m_pWaitHead->writer)
        SignalHead();
    return true;
}

bool KivRWLock::ReadUnlock()
{
    if (Refused("ReadUnlock", KIV_RWLOCK_READ))
        return false;
    forgetHold(m_Id);
    const unsigned before = m_Word.fetch_sub(1, std::memory_order_release);
    if ((before & kBlocked) == 0)
        return true;
    /* Someone waits: the first queued reader may pass, or a writer once no
       reader is left. */
    MutexHold hold(m_Mutex);
    if (m_pWaitHead && (!m_pWaitHead->writer || Readers() == 0))
        SignalHead();
    return true;
}

bool KivRWLock::WriteLock()
{
    if (Refused("WriteLock", KIV_RWLOCK_NONE))
        return false;
    MutexHold hold(m_Mutex);
    /* From here no reader gets in without the mutex. */
    m_Word.fetch_or(kBlocked, std::memory_order_acq_rel);
    if (m_Writers > 0 || Readers() > 0 || m_pWaitHead) {
        KivRWLockWaiter self = {this, BorrowCond(), nullptr, true};
        Append(&self);
        while (m_Writers > 0 || Readers() > 0 || m_pWaitHead != &self)
            pthread_cond_wait(&self.cond->cond, &m_Mutex);
        Unlink(&self);
        ReturnCond(self.cond);
    }
    ++m_Writers;
    RefreshBlocked();
    recordHold(m_Id, KIV_RWLOCK_WRITE);
    return true;
}

bool KivRWLock::WriteUnlock()
{
    if (Refused("WriteUnlock", KIV_RWLOCK_WRITE))
        return false;
    forgetHold(m_Id);
    MutexHold hold(m_Mutex);
    --m_Writers;
    RefreshBlocked();
    if (m_Writers == 0)
        SignalHead();
    return true;
}
