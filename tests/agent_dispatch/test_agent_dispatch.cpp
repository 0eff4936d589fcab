// Request dispatch over clusters of test policy servers: fail-over to a
// less preferred cluster, fail-back to a more preferred one, the service and
// DNS-refresh threads. Every test runs in its own process.
#include "VqAgentDispatchFixture.h"

namespace {

using Strings = std::vector<std::string>;

bool HasRecord(const VqTraceCapture& capture, const std::string& text)
{
    for (const auto& record : capture.Records())
        if (record.message == text)
            return true;
    return false;
}

/* Fail-over and fail-back with the service thread's pass every tick, also
   when the host sets CMSLEEP to nothing sensible. */
class FailOverTest : public VqAgentDispatchTest<2>, public ::testing::WithParamInterface<int> {
protected:
    int ServiceInterval() override { return GetParam(); }
};

TEST_P(FailOverTest, FailsOverThenBack)
{
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_EQ(Server(0).Counters().Requests(1), 1);

    Server(0).Stop();
    /* The first cluster fails; the second, not yet tried, is enabled on the spot. */
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_EQ(Server(1).Counters().Requests(1), 1);
    EXPECT_EQ(Manager().currentCluster, 1);
    EXPECT_EQ(Manager().previousCluster, 0);
    EXPECT_EQ(ArgumentsOf(0x4004005), (std::vector<Strings>{{"0", "1"}}));
    EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::INACTIVE);

    /* The pass revives the first cluster once its server is back and resets
       the choice; the next request goes back to it. */
    std::unique_ptr<CVqTestPolicyServer> back = Restart(0);
    ASSERT_TRUE(Eventually([&] { return Manager().currentCluster == -1; }));
    EXPECT_EQ(Manager().previousCluster, 1);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_EQ(back->Counters().Requests(1), 1);
    EXPECT_EQ(Manager().currentCluster, 0);
    EXPECT_EQ(ArgumentsOf(0x4004006), (std::vector<Strings>{{"1", "0"}}));
    EXPECT_TRUE(HasRecord(m_capture, "Enter function ConnectionService"));
    ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
}

INSTANTIATE_TEST_SUITE_P(ServiceIntervals, FailOverTest, ::testing::Values(1, 0, -5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? "Negative" : std::to_string(info.param);
                         });

class DispatchTest : public VqAgentDispatchTest<2> {};

TEST_F(DispatchTest, EveryClusterTimingOutReportsTimeOut)
{
    Server(0).SetDropReplies(true);
    Server(1).SetDropReplies(true);
    EXPECT_EQ(VqSendRequest(m_handle), 2);
    EXPECT_TRUE(HasRecord(m_capture, "No active clusters found."));
    EXPECT_EQ(Manager().currentCluster, -1);
    EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::INACTIVE);
    EXPECT_EQ(Manager().clusters[1].GetState(), CVqCluster::INACTIVE);

    /* All INACTIVE, none DISABLED: no cluster can be had, and asking changes nothing. */
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(m_handle), 0);
    EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::INACTIVE);
    EXPECT_EQ(Manager().clusters[1].GetState(), CVqCluster::INACTIVE);
    EXPECT_EQ(VqSendRequest(m_handle), 1) << "nothing left to try";
}

TEST_F(DispatchTest, EveryClusterGoneReportsFailure)
{
    Server(0).Stop();
    Server(1).Stop();
    EXPECT_EQ(VqSendRequest(m_handle), 1);
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(m_handle), 0);
}

TEST_F(DispatchTest, ConnectionStatus)
{
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(nullptr), 0);
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(m_handle), 1);
    bool entered = false;
    bool left = false;
    for (const auto& record : m_capture.Records()) {
        entered |= record.message == "Enter function GetAgentPSConnectionStatus";
        left |= record.message == "Leave function Vq_AgentApi_GetAgentPSConnectionStatus" &&
                record.fields.count(8) && record.fields.at(8) == "-3";
    }
    EXPECT_TRUE(entered);
    EXPECT_TRUE(left);
}

/* A handle with a DNS lookup interval runs the refresh thread on the current cluster. */
class DnsRefreshTest : public VqAgentDispatchTest<1> {
protected:
    int64_t DnsInterval() override { return 1; }
};

TEST_F(DnsRefreshTest, RefreshesTheCurrentClusterAndStopsAtTearDown)
{
    EXPECT_NE(Manager().dnsThread, 0u);
    EXPECT_TRUE(Eventually([&] { return HasRecord(m_capture, "Enter function DNSFlushThread"); }));
    EXPECT_TRUE(Eventually([&] {
        for (const auto& record : m_capture.Records())
            if (record.message.find("ServerAddressInfo Refreshed") == 0)
                return true;
        return false;
    }));
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    EXPECT_TRUE(HasRecord(m_capture, "Leave function DNSFlushThread"));
    EXPECT_TRUE(HasRecord(m_capture, "Leave function ConnectionService"));
}

} // namespace
