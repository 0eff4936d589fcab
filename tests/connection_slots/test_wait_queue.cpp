/*
 * Tests the queue in which threads wait for a connection slot when none is free. A thread enqueues
 * an entry under its server's mutex, releases the mutex and waits on the entry; another thread
 * dequeues that entry under the same mutex and wakes it, with or without a slot. Once awake, the
 * waiter retakes the mutex, removes the entry if it timed out, reads the slot and gives the entry
 * back for reuse. The tests cover arrival order, recycling, statistics, early signals, destruction
 * under a waiter, and time-outs that race with a hand-over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "VqConnection.h"
#include "VqTraceCapture.h"
#include "VqWaitQueue.h"

using Entry = CVqWaitQueue::Entry;
using Clock = std::chrono::steady_clock;

namespace {

int waitersInside(Entry* entry)
{
    auto* event = entry->m_pEvent;
    pthread_mutex_lock(&event->m_Mutex);
    int count = event->m_Waiters;
    pthread_mutex_unlock(&event->m_Mutex);
    return count;
}

// Polls for up to about 5 seconds (5000 rounds of 1 ms) until one thread is really waiting on the
// entry. Without it a wake-up or a delete could come before the thread enters Wait, which is a
// different case. A failed ASSERT here leaves only this helper, not the calling test.
void awaitWaiterInside(Entry* entry)
{
    for (int i = 0; i < 5000 && waitersInside(entry) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(waitersInside(entry), 1);
}

/* A stand-in for a server's pool: free slots, the wait queue, and the one
   mutex that guards both, handing slots out and back exactly as a server
   does. */
class MiniPool {
public:
    explicit MiniPool(int slots) : m_slots(slots), m_owned(slots)
    {
        // m_free points into m_slots, and slot indexes are worked out from its start, so the
        // vector must keep the size it got at construction.
        for (auto& slot : m_slots)
            m_free.push_back(&slot);
    }

    /* A slot for the caller, or null after waiting milliseconds. */
    CVqConnection* Get(long milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (!m_free.empty()) {
            CVqConnection* slot = m_free.back();
            m_free.pop_back();
            return Own(slot);
        }
        // The entry is queued before the mutex is released, so a Free that runs ahead of Wait
        // still finds it. The signal is kept until Wait looks for it.
        Entry* entry = m_queue.EnqueueEntry();
        // Free needs this mutex to deliver a slot, so it can't be held during the wait.
        hold.unlock();
        int rc = entry->Wait(milliseconds);
        hold.lock();
        if (rc != 0) {
            // An entry left in the queue after a time-out would later be given a slot that nobody
            // collects. If Free dequeued it first, this call finds nothing to remove and the slot
            // is already in the entry.
            m_queue.RemoveEntry(entry);
            ++m_timeouts;
        }
        /* A slot handed over while the wait was timing out is taken all the same. */
        CVqConnection* slot = entry->m_pConnection;
        // Deallocating clears m_pConnection and lets the entry be reused, so the slot has to be
        // read first.
        m_queue.DeallocateEntry(entry);
        return slot ? Own(slot) : nullptr;
    }

    void Free(CVqConnection* slot)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_owned[static_cast<size_t>(slot - m_slots.data())] = false;
        // With a waiter present the slot skips m_free, so a newcomer can't take it ahead of the
        // queue. Its ownership mark is already cleared, and the waiter's Own sets it again.
        if (Entry* waiter = m_queue.DequeueEntry())
            waiter->Wakeup(slot);
        else
            m_free.push_back(slot);
    }

    size_t FreeSlots()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_free.size();
    }
    int Timeouts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_timeouts;
    }
    bool DoubleHandOut() const { return m_doubleHandOut; }
    CVqWaitQueue& Queue() { return m_queue; }

private:
    // Call with m_mutex held. A slot that is already marked as owned sets m_doubleHandOut, which
    // stays set until the test reads it at the end.
    CVqConnection* Own(CVqConnection* slot)
    {
        size_t index = static_cast<size_t>(slot - m_slots.data());
        if (m_owned[index])
            m_doubleHandOut = true;
        m_owned[index] = true;
        return slot;
    }

    std::mutex m_mutex;
    std::vector<CVqConnection> m_slots;
    std::vector<bool> m_owned;
    std::vector<CVqConnection*> m_free;
    CVqWaitQueue m_queue;
    int m_timeouts = 0;
    // Atomic because DoubleHandOut reads it without taking m_mutex.
    std::atomic<bool> m_doubleHandOut{false};
};

} // namespace

TEST(WaitQueue, QueuesFirstComeAndRecyclesEntries)
{
    CVqWaitQueue queue;
    EXPECT_EQ(queue.DequeueEntry(), nullptr);
    Entry* a = queue.EnqueueEntry();
    Entry* b = queue.EnqueueEntry();
    Entry* c = queue.EnqueueEntry();
    EXPECT_EQ(queue.QueuedCount(), 3);
    EXPECT_EQ(queue.AllocatedCount(), 3);

    EXPECT_EQ(queue.DequeueEntry(), a);
    EXPECT_EQ(queue.RemoveEntry(a), nullptr); /* no longer queued */
    EXPECT_EQ(queue.RemoveEntry(c), c);       /* the tail moves back */
    // Only b is queued at this point. If removing c had left the tail on c, d would be linked
    // behind an entry outside the queue and the dequeues below would miss it.
    Entry* d = queue.EnqueueEntry();
    EXPECT_EQ(queue.DequeueEntry(), b);
    EXPECT_EQ(queue.DequeueEntry(), d);
    EXPECT_EQ(queue.DequeueEntry(), nullptr);
    EXPECT_EQ(queue.QueuedCount(), 0);

    CVqConnection slot;
    a->Wakeup(&slot);
    for (Entry* entry : {a, c})
        queue.DeallocateEntry(entry);
    EXPECT_EQ(queue.FreeCount(), 2);
    EXPECT_EQ(a->m_pConnection, nullptr);
    EXPECT_EQ(a->Wait(0), CVqWaitQueue::WAIT_TIMEOUT); /* the old signal is gone */

    Entry* reused = queue.EnqueueEntry();
    EXPECT_TRUE(reused == a || reused == c);
    EXPECT_EQ(reused->m_pNext, nullptr);
    EXPECT_EQ(queue.FreeCount(), 1);
    // The four are a, b, c and d; the reused entry adds none.
    EXPECT_EQ(queue.AllocatedCount(), 4);
    queue.DeallocateEntry(b);
    queue.DeallocateEntry(d);
}

TEST(WaitQueue, PrintsItsStatistics)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqWaitQueue queue;
    queue.EnqueueEntry();
    // Of the two entries made so far, the second goes to the free list. The next enqueue takes it
    // back and the last one allocates a third, which gives 3 queued, 0 free and 3 allocated.
    queue.DeallocateEntry(queue.RemoveEntry(queue.EnqueueEntry()));
    queue.EnqueueEntry(); /* reuses the freed entry */
    queue.EnqueueEntry();

    char text[CVqWaitQueue::kStatsTextSize];
    EXPECT_EQ(queue.PrintStats(text), text);
    EXPECT_STREQ(text,
                 "        Queue:\n"
                 "            entry count is 3\n"
                 "            free entry count is 0\n"
                 "            allocated entry count is 3\n");
    char small[12];
    // Twelve bytes hold eight spaces, "Que" and the terminator, so the text is cut but still ends
    // properly.
    queue.PrintStats(small, sizeof small);
    EXPECT_STREQ(small, "        Que");

    // Without a buffer the statistics go to the trace. Exactly one record is expected, so the two
    // calls with a buffer must have traced nothing.
    EXPECT_EQ(queue.PrintStats(nullptr), nullptr);
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].component, 0x04060000u);
    EXPECT_EQ(records[0].name, "PrintStats");
    EXPECT_EQ(records[0].message, "Server wait queue statistics");
    EXPECT_EQ(records[0].fields, (std::map<int, std::string>{{43, "3"}, {44, "0"}, {45, "3"}}));
}

TEST(WaitQueue, WaitReturnsAtOnceAfterAnEarlyWakeupAndTimesOutOtherwise)
{
    CVqWaitQueue queue;
    CVqConnection slot;
    Entry* entry = queue.EnqueueEntry();
    queue.DequeueEntry()->Wakeup(&slot);
    auto start = Clock::now();
    EXPECT_EQ(entry->Wait(60000), CVqWaitQueue::WAIT_SIGNALLED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(entry->m_pConnection, &slot);

    /* The successful wait used the signal up. */
    start = Clock::now();
    EXPECT_EQ(entry->Wait(150), CVqWaitQueue::WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    queue.DeallocateEntry(entry);
}

TEST(WaitQueue, WakeupHandsSlotsInArrivalOrder)
{
    const int kThreads = 8;
    std::mutex serverMutex;
    CVqWaitQueue queue;
    std::vector<CVqConnection> slots(kThreads);
    std::vector<int> arrival(kThreads, -1), received(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_lock<std::mutex> hold(serverMutex);
            Entry* entry = queue.EnqueueEntry();
            // The mutex is still held and nothing is dequeued before all threads have queued, so
            // the count gives the place in line: the third to arrive sees 3 and stores 2.
            arrival[t] = queue.QueuedCount() - 1;
            hold.unlock();
            int rc = entry->Wait(60000);
            hold.lock();
            if (rc == 0 && entry->m_pConnection)
                received[t] = static_cast<int>(entry->m_pConnection - slots.data());
            queue.DeallocateEntry(entry);
        });
    }
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> hold(serverMutex);
            if (queue.QueuedCount() == kThreads)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int k = 0; k < kThreads; ++k) {
        std::lock_guard<std::mutex> hold(serverMutex);
        Entry* first = queue.DequeueEntry();
        ASSERT_NE(first, nullptr);
        first->Wakeup(&slots[static_cast<size_t>(k)]);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(received, arrival); /* the k-th to arrive got the k-th slot handed back */
    EXPECT_EQ(queue.FreeCount(), kThreads);
}

TEST(WaitQueue, DequeueAllWakesEveryWaiterWithoutASlot)
{
    const int kThreads = 4;
    std::mutex serverMutex;
    CVqWaitQueue queue;
    std::vector<Entry*> entries;
    for (int t = 0; t < kThreads; ++t)
        entries.push_back(queue.EnqueueEntry());
    std::atomic<int> emptyWakeups(0);
    std::vector<std::thread> threads;
    for (Entry* entry : entries) {
        threads.emplace_back([&, entry] {
            int rc = entry->Wait(60000);
            std::lock_guard<std::mutex> hold(serverMutex);
            // RemoveEntry returning null shows that DequeueAllEntries had already taken the entry
            // out, and the null connection shows that the wake-up brought no slot.
            if (rc == 0 && !queue.RemoveEntry(entry) && !entry->m_pConnection)
                ++emptyWakeups;
            queue.DeallocateEntry(entry);
        });
    }
    for (Entry* entry : entries)
        awaitWaiterInside(entry);
    {
        std::lock_guard<std::mutex> hold(serverMutex);
        queue.DequeueAllEntries();
        EXPECT_EQ(queue.QueuedCount(), 0);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(emptyWakeups, kThreads);
    EXPECT_EQ(queue.FreeCount(), kThreads);
}

TEST(WaitQueue, DestroyedEntryAbandonsItsWaiterAndTheEventFollowsIt)
{
    auto* entry = new Entry();
    std::atomic<int> result(1);
    std::thread waiter([&] { result = entry->Wait(60000); });
    // The delete must wait until the thread is inside, or the thread would call Wait on a freed
    // entry.
    awaitWaiterInside(entry);
    delete entry; /* the event is left to the waiter, which frees it */
    waiter.join();
    EXPECT_EQ(result, CVqWaitQueue::WAIT_ABANDONED);

    /* With nobody inside the event goes with the entry. */
    delete new Entry();
}

TEST(WaitQueue, DestroyingTheQueueReleasesQueuedWaiters)
{
    const int kThreads = 3;
    auto* queue = new CVqWaitQueue();
    std::vector<Entry*> entries;
    for (int t = 0; t < kThreads; ++t)
        entries.push_back(queue->EnqueueEntry());
    queue->DeallocateEntry(queue->RemoveEntry(entries.back()));
    entries.pop_back(); /* one on the free list too */
    std::atomic<int> abandoned(0);
    std::vector<std::thread> threads;
    for (Entry* entry : entries)
        threads.emplace_back([&, entry] {
            // The entry is gone once Wait reports abandonment, so the thread must not touch it
            // again, not even to deallocate it.
            if (entry->Wait(60000) == CVqWaitQueue::WAIT_ABANDONED)
                ++abandoned;
        });
    for (Entry* entry : entries)
        awaitWaiterInside(entry);
    delete queue;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(abandoned, kThreads - 1);
}

TEST(WaitQueue, TimeoutRacingAHandOverNeverLosesASlot)
{
    const int kSlots = 2;
    MiniPool pool(kSlots);
    std::vector<std::thread> threads;
    std::atomic<int> served(0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                /* Waits of 0 to 2 ms make time-outs meet hand-overs often. */
                CVqConnection* slot = pool.Get((i + t) % 3);
                if (!slot)
                    continue;
                ++served;
                /* Holding the slot a little keeps the pool empty for others. */
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                pool.Free(slot);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(pool.DoubleHandOut());
    // A slot delivered to a waiter that had given up would leave fewer than two here. Equal free
    // and allocated counts below show that every entry came back too.
    EXPECT_EQ(pool.FreeSlots(), static_cast<size_t>(kSlots));
    EXPECT_EQ(pool.Queue().QueuedCount(), 0);
    EXPECT_EQ(pool.Queue().FreeCount(), pool.Queue().AllocatedCount());
    // These two keep the test from passing without contention: some threads must have been served
    // and some must have timed out.
    EXPECT_GT(served, 0);
    EXPECT_GT(pool.Timeouts(), 0);
}
