/*
 * Drives KivRWLock from several threads and checks who gets in, in which order, and what is
 * refused. The ordering tests take the lock on the main thread, start the other threads one by one
 * and wait until each is queued before starting the next, so the arrival order is fixed and not
 * left to the scheduler. Releasing the main thread's hold then sets the queue moving, and a
 * journal written under the lock shows the order of the grants. Other tests check that a refused
 * call returns false and leaves the existing hold alone. The last one gives up the fixed order and
 * lets eight threads compete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivRWLock.h"
#include "VqTraceCapture.h"

namespace {

/* Waits (briefly polling) until count threads are queued for lock. */
void awaitWaiters(KivRWLock& lock, int count)
{
    // Gives up after 5000 polls of at least 1 ms each, so a lock that never queues a thread fails
    // the check below instead of hanging here.
    for (int i = 0; i < 5000 && lock.WaiterCount() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A fatal failure leaves only this helper; the calling test goes on. Comparing for equality
    // also catches more waiters than expected.
    ASSERT_EQ(lock.WaiterCount(), count);
}

/* The order in which threads got the lock. */
class Journal {
public:
    // Called while the caller holds the lock, so the order of names is the order of grants.
    // Readers sharing a hold may add theirs in either order, and for them the journal needs its
    // own mutex.
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_names.push_back(name);
    }
    // Returns a copy, so the caller can look at it while other threads still add names.
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

} // namespace

TEST(KivRWLock, WaitingWriterKeepsLaterReadersOut)
{
    KivRWLock lock("test lock");
    Journal journal;
    ASSERT_TRUE(lock.ReadLock());

    std::thread writer([&] {
        lock.WriteLock();
        journal.Add("writer");
        lock.WriteUnlock();
    });
    // The writer has to be queued before the reader starts; a reader arriving first could simply
    // share the read hold of the main thread.
    awaitWaiters(lock, 1);
    std::thread reader([&] {
        lock.ReadLock();
        journal.Add("reader");
        lock.ReadUnlock();
    });
    awaitWaiters(lock, 2);
    EXPECT_TRUE(journal.Names().empty()); /* the late reader does not share the first read hold */

    // Ends the only hold. The writer at the head of the queue goes first and the reader follows
    // once it has unlocked. Both threads are joined before the journal is compared, so it is
    // complete by then.
    ASSERT_TRUE(lock.ReadUnlock());
    writer.join();
    reader.join();
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"writer", "reader"}));
    EXPECT_EQ(lock.WaiterCount(), 0);
}

TEST(KivRWLock, GrantsInArrivalOrderAndLetsQueuedReadersShare)
{
    KivRWLock lock("test lock");
    Journal journal;
    std::atomic<int> readersInside(0);
    std::atomic<int> mostReadersInside(0);
    ASSERT_TRUE(lock.WriteLock());

    // The expected grants are W1, then R2 and R3 together, then W4, R5 and W6. R5 must not join
    // the earlier readers, because W4 arrived before it.
    const char* arrivals[] = {"W1", "R2", "R3", "W4", "R5", "W6"};
    std::vector<std::thread> threads;
    int queued = 0;
    for (const char* name : arrivals) {
        bool writer = name[0] == 'W';
        // name and writer are copied, since they change or end with each turn of the loop. The
        // rest is taken by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, name, writer] {
            if (writer) {
                lock.WriteLock();
                journal.Add(name);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.WriteUnlock();
                return;
            }
            lock.ReadLock();
            journal.Add(name);
            int inside = ++readersInside;
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once the stored value is at least inside: a reader that counted 1 stops when the
            // other has already stored 2.
            for (int seen = mostReadersInside; inside > seen && !mostReadersInside.compare_exchange_weak(seen, inside);) {
            }
            /* R2 waits here for R3, so both hold the read lock together. */
            for (int i = 0; i < 2000 && mostReadersInside < 2 && std::string(name) != "R5"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Counted down before the unlock; otherwise a later reader could come in while this
            // one still counts and push the maximum too high.
            --readersInside;
            lock.ReadUnlock();
        });
        awaitWaiters(lock, ++queued);
    }

    // All six threads are queued by now, so this single release starts the whole chain.
    ASSERT_TRUE(lock.WriteUnlock());
    for (auto& thread : threads)
        thread.join();

    auto order = journal.Names();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], "W1");
    EXPECT_TRUE((order[1] == "R2" && order[2] == "R3") || (order[1] == "R3" && order[2] == "R2"));
    EXPECT_EQ(order[3], "W4");
    EXPECT_EQ(order[4], "R5");
    EXPECT_EQ(order[5], "W6");
    // Below 2 the queued readers did not share; above 2 R5 was let in ahead of W4.
    EXPECT_EQ(mostReadersInside, 2);
}

TEST(KivRWLock, RefusesASecondHoldOrAnUnmatchedUnlock)
{
    enum Op { READ_LOCK, READ_UNLOCK, WRITE_LOCK, WRITE_UNLOCK };
    // Each row names the hold the thread starts with and the call that must then be refused.
    const struct {
        const char* name;
        KivRWLockAccessType_t held;
        Op op;
    } cases[] = {
        {"read twice", KIV_RWLOCK_READ, READ_LOCK},
        {"write under read", KIV_RWLOCK_READ, WRITE_LOCK},
        {"read under write", KIV_RWLOCK_WRITE, READ_LOCK},
        {"write twice", KIV_RWLOCK_WRITE, WRITE_LOCK},
        {"write unlock of a read hold", KIV_RWLOCK_READ, WRITE_UNLOCK},
        {"read unlock of a write hold", KIV_RWLOCK_WRITE, READ_UNLOCK},
        {"read unlock without hold", KIV_RWLOCK_NONE, READ_UNLOCK},
        {"write unlock without hold", KIV_RWLOCK_NONE, WRITE_UNLOCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KivRWLock lock("test lock");
        if (c.held == KIV_RWLOCK_READ) {
            ASSERT_TRUE(lock.ReadLock());
        } else if (c.held == KIV_RWLOCK_WRITE) {
            ASSERT_TRUE(lock.WriteLock());
        }

        // These calls must return at once. Waiting for a hold that the calling thread itself owns
        // would never end.
        bool done = c.op == READ_LOCK ? lock.ReadLock()
                    : c.op == WRITE_LOCK ? lock.WriteLock()
                    : c.op == READ_UNLOCK ? lock.ReadUnlock()
                                          : lock.WriteUnlock();
        EXPECT_FALSE(done);
        EXPECT_EQ(lock.HeldByMe(), c.held);

        /* The lock is intact: the real hold is released and another thread
           can take it for writing. */
        if (c.held == KIV_RWLOCK_READ) {
            EXPECT_TRUE(lock.ReadUnlock());
        } else if (c.held == KIV_RWLOCK_WRITE) {
            EXPECT_TRUE(lock.WriteUnlock());
        }
        bool otherWrote = false;
        // The unlock is tried only if the lock was granted. A plain bool is enough, because the
        // join comes before it is read.
        std::thread other([&] { otherWrote = lock.WriteLock() && lock.WriteUnlock(); });
        other.join();
        EXPECT_TRUE(otherWrote);
    }
}

TEST(KivRWLock, NestedGuardKeepsTheOuterHold)
{
    KivRWLock lock("test lock");
    {
        KivReadLockGuard outer(lock);
        ASSERT_TRUE(outer.Held());
        {
            // The inner guard gets no hold, so its destructor must not release the one that
            // belongs to outer.
            KivReadLockGuard inner(lock);
            EXPECT_FALSE(inner.Held());
        }
        EXPECT_EQ(lock.HeldByMe(), KIV_RWLOCK_READ);
    }
    EXPECT_EQ(lock.HeldByMe(), KIV_RWLOCK_NONE);
    // Succeeds only because outer is gone: a write lock under the thread's own read hold is
    // refused.
    KivWriteLockGuard writer(lock);
    EXPECT_TRUE(writer.Held());
}

TEST(KivRWLock, TracesARefusal)
{
    VqTraceCapture capture;
    capture.TraceAll();
    KivRWLock lock("HCORWLock ClusterId: 3");
    ASSERT_TRUE(lock.WriteLock());
    EXPECT_FALSE(lock.ReadLock());
    ASSERT_TRUE(lock.WriteUnlock());
    EXPECT_FALSE(lock.WriteUnlock());
    auto records = capture.Records();
    // Four calls were traced and two of them refused, so granted calls write no record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].component, 0x04020000u);
    EXPECT_EQ(records[0].name, "KivRWLock");
    EXPECT_EQ(records[0].message,
              "ReadLock refused on HCORWLock ClusterId: 3: the thread already holds it for writing.");
    EXPECT_EQ(records[1].message,
              "WriteUnlock refused on HCORWLock ClusterId: 3: the thread does not hold it for writing.");
}

TEST(KivRWLock, WritersExcludeEveryoneUnderLoad)
{
    KivRWLock lock("test lock");
    std::atomic<int> readers(0);
    std::atomic<int> writers(0);
    std::atomic<bool> broken(false);
    long shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Every fourth step writes, shifted by the thread number so the threads do not all
                // write in the same step. 2000 steps give each thread 500 writes, 4000 in total.
                if ((i + t) % 4 == 0) {
                    lock.WriteLock();
                    if (++writers != 1 || readers != 0)
                        broken = true;
                    // A plain long with nothing but the write lock to protect it; increments lost
                    // to overlapping writers would leave the total below 4000.
                    ++shared;
                    // The counter goes down while the lock is still held, or the next holder could
                    // see a writer that has already finished.
                    --writers;
                    lock.WriteUnlock();
                } else {
                    lock.ReadLock();
                    ++readers;
                    if (writers != 0)
                        broken = true;
                    // volatile keeps the otherwise unused read in the program.
                    volatile long seen = shared;
                    (void)seen;
                    --readers;
                    lock.ReadUnlock();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(broken);
    EXPECT_EQ(shared, 8 * 500);
    EXPECT_EQ(lock.WaiterCount(), 0);
}
