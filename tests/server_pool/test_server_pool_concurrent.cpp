// The server pool under many threads: a pool smaller than the number of
// request threads, first-come hand-over to waiting threads, and the release
// of every connection while requests are in flight.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqServerHandleTesting.h"

namespace {

// Each test builds its own CVqServerHandle against the fixture's server and steers its threads
// through GetPoolCounts and the server's request counter, so the steps follow observed states and
// not fixed sleeps.
class ServerPoolThreads : public VqPolicyServerTest {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override { config.quiet = true; }

    /* Polls until done holds, for at most five seconds. */
    template <typename Done>
    static bool Eventually(Done done)
    {
        for (int i = 0; i < 500; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more check after the last sleep, so a condition that came true during that sleep
        // still counts.
        return done();
    }
};

} // namespace

TEST_F(ServerPoolThreads, ManyThreadsShareAPoolSmallerThanTheirNumber)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    // Eight threads compete for two connections, so requests have to queue for a slot.
    settings.maxConnections = 2;
    settings.requestTimeout = 2;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitializeServerAddress(), 0);
    Server().SetReplyDelay(2);

    const int threads = 8;
    const int requests = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < requests; ++i) {
                VqTestRequestPacket request;
                // Workers only count failures in the shared atomic; the verdict is given once they
                // are all joined.
                if (server.ProcessRequest(request, nullptr) != 0 || request.ReplyCode() != 2)
                    ++failures;
            }
        });
    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ(failures, 0); /* a lost wake-up would show as a time-out */
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    // The limit is an upper bound, as the pool need not have opened both connections.
    EXPECT_LE(counts.open, 2);
    EXPECT_EQ(counts.busy, 0);
    EXPECT_EQ(counts.waiting, 0);
    // 8 threads times 15 requests make 120: none was lost and none was sent twice.
    EXPECT_EQ(Server().Counters().Requests(1), threads * requests);
}

TEST_F(ServerPoolThreads, AFreedSlotGoesToTheLongestWaitingThread)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    settings.requestTimeout = 2;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    int error = 0;
    // The test thread takes the only connection, so each GetConnection below has to queue.
    CVqConnection* held = server.GetConnection(error, 0, false);
    ASSERT_NE(held, nullptr);

    const int waiters = 5;
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int t = 0; t < waiters; ++t) {
        threads.emplace_back([&, t] {
            int threadError = 0;
            CVqConnection* slot = server.GetConnection(threadError, 1, false);
            {
                std::lock_guard<std::mutex> guard(orderLock);
                // The waiter must get the very connection that was held; another one, or null, is
                // recorded as -1 and spoils the order.
                order.push_back(slot == held ? t : -1);
            }
            // Freed only after the entry is written. With a single slot the next waiter cannot
            // record itself earlier, so the vector shows the order of hand-over.
            server.FreeConnection(slot);
        });
        /* The next thread arrives only once this one queues. */
        ASSERT_TRUE(Eventually([&] { return server.GetPoolCounts().waiting == t + 1; }));
    }
    server.FreeConnection(held);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    // The connection went through six holders and is still open, now unused.
    EXPECT_EQ(counts.free, 1);
    EXPECT_EQ(counts.busy, 0);
    EXPECT_EQ(counts.waiting, 0);
}

TEST_F(ServerPoolThreads, ReleasingAllShutsABusySocketAndWakesWaitersEmpty)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    settings.requestTimeout = 2;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    // The delay keeps the request in flight while the waiter queues and the release runs.
    Server().SetReplyDelay(1500);

    // The test leaves the request's outcome open; it only requires that -1 was replaced, meaning
    // ProcessRequest came back.
    std::atomic<int> requestResult{-1};
    std::thread requester([&] {
        VqTestRequestPacket request;
        requestResult = server.ProcessRequest(request, nullptr);
    });
    // Once the server has counted the request, the only slot is busy and the next thread is bound
    // to wait.
    ASSERT_TRUE(Eventually([&] { return Server().Counters().Requests(1) == 1; }));

    std::atomic<bool> waiterDone{false};
    // Starts as a non-null value that is never dereferenced, so the null found later must come
    // from GetConnection.
    CVqConnection* waiterSlot = reinterpret_cast<CVqConnection*>(1);
    std::thread waiter([&] {
        int error = 0;
        waiterSlot = server.GetConnection(error, 1, false);
        waiterDone = true;
    });
    ASSERT_TRUE(Eventually([&] { return server.GetPoolCounts().waiting == 1; }));

    Server().SetReplyDelay(0);
    server.ReleaseAllConnections();
    // The pointer is not atomic; joining first makes the waiter's write visible here.
    waiter.join();
    EXPECT_EQ(waiterSlot, nullptr);
    requester.join();
    EXPECT_NE(requestResult, -1);
    EXPECT_NE(server.GetSlotState(0), CVqConnection::STATE_CN_ABORTING);
    EXPECT_EQ(server.GetPoolCounts().busy, 0);
}

TEST_F(ServerPoolThreads, ReleasingAllWakesAWaiterAlsoWhenNoConnectionIsOpen)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    // A longer time-out than in the other tests, so that the waiter's return can be put down to
    // the release and not to the time-out.
    settings.requestTimeout = 20;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);

    /* A reconnect finds no slot marked for it, opens nothing and waits for
       a hand-over with the pool empty. */
    std::atomic<bool> waiterDone{false};
    CVqConnection* waiterSlot = reinterpret_cast<CVqConnection*>(1);
    std::thread waiter([&] {
        int error = 0;
        waiterSlot = server.GetConnection(error, 1, true);
        waiterDone = true;
    });
    ASSERT_TRUE(Eventually([&] { return server.GetPoolCounts().waiting == 1; }));
    EXPECT_EQ(server.GetPoolCounts().open, 0);

    server.ReleaseAllConnections();
    // Polling with a limit reports a missed wake-up before the join, which would otherwise block
    // until the waiter gives up by itself.
    EXPECT_TRUE(Eventually([&] { return waiterDone.load(); }));
    waiter.join();
    EXPECT_EQ(waiterSlot, nullptr);
    EXPECT_EQ(server.GetPoolCounts().waiting, 0);
}
