// Channels used from several threads at once: transactions answered out
// of order, and closes racing with waiting transactions and deliveries.

#include <atomic>
#include <thread>
#include <vector>

#include "VqChannelTesting.h"

// Eight threads share one channel, and each checks that the text it gets back is its own. Every
// request has a different body, such as "3-7", so a response handed to the wrong waiter shows up
// as a mismatch.
TEST_F(VqChannelTest, TransactionsFromManyThreadsGetTheirOwnResponsesOutOfOrder)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                /* Later threads answer sooner, so replies overtake each other. */
                const std::string body = std::to_string(t) + "-" + std::to_string(i);
                // The delay is 5 * (8 - t) ms: 40 for thread 0 and 5 for thread 7.
                const Outcome out = Transact(
                    channel, "late:" + std::to_string(5 * (kThreads - t)) + ":" + body, 5000);
                if (out.code != 0 || out.text != body)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(
        Service().WaitUntil([&] { return Service().Answered() == kThreads * kEach; }, 3000));
    Vq_ConApi_CloseChannel(channel);
}

// The threads must all come home after the close, whether it catches them waiting, sending or
// between calls. Five rounds give the timing several chances to differ.
TEST_F(VqChannelTest, ClosesRaceWithWaitersSendersAndDeliveries)
{
    for (int round = 0; round < 5; ++round) {
        void* channel = Open();
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(Send(channel, "hi"));
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                while (!stop) {
                    // No time limit, so a waiter that the close failed to wake would hang the join
                    // below.
                    const Outcome out = Transact(channel, "late:2:x", 0);
                    if (out.code != 0)
                        break; /* closed under us: -8 while waiting or an invalid handle */
                }
            });
        threads.emplace_back([&] {
            while (!stop && Send(channel, "echo:back")) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The close comes before stop is set, so that it meets threads still at work. The other
        // order would let them leave their loops first.
        Vq_ConApi_CloseChannel(channel);
        stop = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(channel));
    }
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
}

TEST_F(VqChannelTest, ACallbackClosesTheChannelWhileAnotherThreadWaits)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    Outcome out{};
    std::thread waiter([&] { out = Transact(channel, "never:", 0); });
    // Makes sure the other thread's request is out before the callback closes the channel.
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    VqChannelEvents::Get().OnNext(
        [](const VqChannelEvents::Event& e) { Vq_ConApi_CloseChannel(e.handle); });
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("close now")));
    // The wait has no time limit, so this join returns because the close made on the delivery side
    // woke the waiter.
    waiter.join();
    EXPECT_EQ(out.code, -8);
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(channel));
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
}
