// A stall of the only server: requests time out together and leave their
// connections waiting for late replies. The server is back at the next
// Revive once a fresh connection to it is answered, the waiting
// connections keep waiting apart, and a late reply is drained, never read
// as another request's.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClusterFixture.h"

namespace {

class ClusterOutage : public ClusterTest {
protected:
    /* Two requests at once, both timing out: their results. */
    static std::vector<int> TwoTimedOutRequests(CVqCluster& cluster)
    {
        std::vector<int> results(2, -1);
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i)
            callers.emplace_back([&, i] {
                VqTaggedRequest request("stalled-" + std::to_string(i),
                                        static_cast<long>(kVqLegacyApiVersion));
                results[i] = cluster.ProcessRequest(request);
            });
        for (std::thread& caller : callers)
            caller.join();
        return results;
    }

    static int TimedOutSlots(CVqCluster& cluster)
    {
        CVqServerHandle::PoolCounts counts = cluster.m_Servers[0]->GetPoolCounts();
        return counts.open - counts.free - counts.busy;
    }
};

} // namespace

TEST_F(ClusterOutage, TheNextReviveBringsTheServerBackBesideItsWaitingConnections)
{
    StartServer(0);
    CVqCluster& cluster = MakeCluster(Ports(), 0, 4, 1);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    Server(0).SetDropReplies(true);
    for (int result : TwoTimedOutRequests(cluster))
        EXPECT_EQ(result, CVqCluster::VQ_ERR_TIMEOUT);
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::INACTIVE);
    const int waiting = TimedOutSlots(cluster);
    EXPECT_GE(waiting, 1);

    Server(0).SetDropReplies(false);
    EXPECT_FALSE(cluster.Revive());
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::ACTIVE);
    EXPECT_EQ(TimedOutSlots(cluster), waiting); /* still waiting, apart */
    EXPECT_EQ(Request(cluster), 0);
}

TEST_F(ClusterOutage, LateRepliesAreDrainedAndNeverAnswerAnotherRequest)
{
    StartServer(0);
    Server(0).Policy().SetAction(1, VqTestAction::Echo);
    CVqCluster& cluster = MakeCluster(Ports(), 0, 4, 1);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    Server(0).SetReplyDelay(1500);
    const auto stalled = std::chrono::steady_clock::now();
    for (int result : TwoTimedOutRequests(cluster))
        EXPECT_EQ(result, CVqCluster::VQ_ERR_TIMEOUT);
    Server(0).SetReplyDelay(0);

    /* Back before the late replies come. */
    EXPECT_FALSE(cluster.Revive());
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::ACTIVE);
    /* Requests go on while the late replies arrive (1.5 s after they were
       asked for). */
    for (int i = 0; std::chrono::steady_clock::now() - stalled < std::chrono::seconds(2); ++i) {
        const std::string tag = "after-" + std::to_string(i);
        VqTaggedRequest request(tag, static_cast<long>(kVqLegacyApiVersion));
        ASSERT_EQ(cluster.ProcessRequest(request), 0);
        EXPECT_EQ(request.ReplyTag(), tag);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    /* The late replies wait whole on their own connections: each drain
       reads one and frees its connection. */
    CVqServerHandle& server = *cluster.m_Servers[0];
    for (int i = 0; i < 2 && TimedOutSlots(cluster) > 0; ++i)
        EXPECT_EQ(server.RetryTimedoutConnections(), 0);
    EXPECT_EQ(TimedOutSlots(cluster), 0);
    for (int i = 0; i < 6; ++i) {
        const std::string tag = "drained-" + std::to_string(i);
        VqTaggedRequest request(tag, static_cast<long>(kVqLegacyApiVersion));
        ASSERT_EQ(cluster.ProcessRequest(request), 0);
        EXPECT_EQ(request.ReplyTag(), tag);
    }
}
