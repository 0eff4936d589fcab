// Requests from many threads on one handle while clusters fail over and
// while the handle is torn down. Every test runs in its own process.
#include <atomic>
#include <thread>
#include <vector>

#include "VqAgentDispatchFixture.h"

namespace {

const int kThreads = 8;

class ConcurrentDispatchTest : public VqAgentDispatchTest<2> {
protected:
    int ServiceInterval() override { return 1; }
    /* More callers than connections: on a loaded machine a caller may wait
       longer than a second for a free one. That time-out would be a real
       cluster failure (a second fail-over), so the bound is set far above
       any wait a served request sees; a stopped server still fails at once. */
    int RequestTimeout() override { return 20; }
};

TEST_F(ConcurrentDispatchTest, RequestsDuringFailOverKeepBeingServed)
{
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::atomic<long> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                const int result = VqSendRequest(m_handle);
                if (result == 0)
                    ++served;
                else if (result != 1 && result != 2)
                    ++unexpected;
                Vq_AgentApi_GetAgentPSConnectionStatus(m_handle);
            }
        });
    }
    ASSERT_TRUE(Eventually([&] { return served > 50; }));
    Server(0).Stop();
    ASSERT_TRUE(Eventually([&] { return Server(1).Counters().Requests(1) > 50; }));
    /* Fail-back under load: the first cluster's server returns and gets requests again. */
    std::unique_ptr<CVqTestPolicyServer> back = Restart(0);
    EXPECT_TRUE(Eventually([&] { return back->Counters().Requests(1) > 50; }, 30000));
    stop = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_EQ(ArgumentsOf(0x4004005).size(), 1u);
    EXPECT_FALSE(ArgumentsOf(0x4004006).empty());
    ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
}

/* Tear-down with requests in flight and more arriving: those in flight end
   soon, later ones fail at once without touching the released handle. */
TEST_F(ConcurrentDispatchTest, RequestsDuringUnInitFailFast)
{
    Server(0).SetReplyDelay(200);
    Vq_AgentApi_Handle_s* const handle = m_handle;
    std::atomic<bool> stop{false};
    std::atomic<bool> released{false};
    std::atomic<long> started{0};
    std::atomic<long> lateSuccesses{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            while (!stop) {
                ++started;
                const bool after = released;
                const int result = t % 2 ? VqSendRequest(handle)
                                         : 1 - Vq_AgentApi_GetAgentPSConnectionStatus(handle);
                if (after && result != 1)
                    ++lateSuccesses;
                if (after)
                    usleep(1000);
            }
        });
    }
    ASSERT_TRUE(Eventually([&] { return Server(0).Counters().Requests(1) >= 4; }));
    EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    EXPECT_EQ(m_handle, nullptr);
    released = true;
    const long at = started;
    ASSERT_TRUE(Eventually([&] { return started > at + 4 * kThreads; }));
    stop = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(lateSuccesses, 0);
}

} // namespace
