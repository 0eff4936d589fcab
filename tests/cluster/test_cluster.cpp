// One cluster over test policy servers on loopback: set-up, enable and its
// threshold, states, routing by measured speed, fail-over of a request,
// recovery and the deadline, and the reporting operations.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClusterFixture.h"
#include "VqTickClock.h"

// --- set-up and states --------------------------------------------------------

TEST(ClusterInit, RejectsAnEmptyClusterAndAPercentageOutsideTheRange)
{
    struct Case {
        int servers, percent, result;
    };
    // Both ends of the percentage range are allowed: 0 and 100 pass, while -1 and 101 give 1. A
    // cluster of zero servers is refused even at a valid 50 percent.
    for (const Case& c : {Case{0, 50, 1}, Case{3, 101, 1}, Case{3, -1, 1}, Case{3, 0, 0},
                          Case{1, 100, 0}}) {
        CVqCluster cluster;
        EXPECT_EQ(cluster.Init(c.servers, c.percent), c.result)
            << c.servers << " servers at " << c.percent << "%";
    }
}

TEST(ClusterInit, NamesItsLockAfterItsIdAndCountsIdsUp)
{
    CVqCluster first;
    CVqCluster second;
    // Only the difference between the two ids is checked, because the absolute values depend on
    // how many clusters were built earlier in the same process.
    EXPECT_EQ(second.m_ClusterId, first.m_ClusterId + 1);
    EXPECT_EQ(std::string(first.m_pLockName),
              "HCORWLock ClusterId: " + std::to_string(first.m_ClusterId));
    EXPECT_EQ(first.GetState(), CVqCluster::INIT);
}

// StateTransition works like a compare-and-set: it takes the expected state and the new one, moves
// only when the expected state is the current one, and returns the state held before the call.
TEST(ClusterState, MovesOnlyFromTheStateItIsInAndNeverLeavesFailed)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster cluster;
    EXPECT_EQ(cluster.StateTransition(CVqCluster::INIT, CVqCluster::DISABLED), CVqCluster::INIT);
    EXPECT_TRUE(ClusterTest::Traced(capture, "Cluster State transition from INIT to DISABLED"));
    // The cluster is DISABLED, so a move that expects ACTIVE does nothing. The caller learns this
    // from a returned state that differs from the one it passed.
    EXPECT_EQ(cluster.StateTransition(CVqCluster::ACTIVE, CVqCluster::INACTIVE),
              CVqCluster::DISABLED);
    EXPECT_EQ(cluster.GetState(), CVqCluster::DISABLED);

    EXPECT_EQ(cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::FAILED),
              CVqCluster::DISABLED);
    // Here the expected state does match, yet the move is refused because FAILED is final. The
    // return value looks the same as for a successful move, so the state itself has to be read
    // afterwards.
    EXPECT_EQ(cluster.StateTransition(CVqCluster::FAILED, CVqCluster::ACTIVE), CVqCluster::FAILED);
    EXPECT_EQ(cluster.StateTransition(CVqCluster::ACTIVE, CVqCluster::INACTIVE),
              CVqCluster::FAILED);
    EXPECT_EQ(cluster.GetState(), CVqCluster::FAILED);
}

// A server that cannot be set up still takes its place in the server list and in the capacity
// list, so the indexes of both stay in step with the order of the AddServer calls.
TEST(ClusterAddServer, KeepsAServerWithInvalidSettingsAsFailedOutOfTheTimeoutSum)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster cluster;
    ASSERT_EQ(cluster.Init(2, 0), 0);
    EXPECT_EQ(ClusterTest::AddServer(cluster, 0), 1); // port 0 is invalid
    EXPECT_EQ(ClusterTest::AddServer(cluster, 1234, 4, 7), 0);
    ASSERT_EQ(cluster.m_Servers.size(), 2u);
    EXPECT_EQ(cluster.m_Servers[0]->GetState(), CVqServerHandle::FAILED);
    EXPECT_EQ(cluster.m_Servers[1]->GetState(), CVqServerHandle::DISABLED);
    // Only the valid server's 7 seconds count. The rejected one was added with the default
    // time-out of 1 and would have made the sum 8.
    EXPECT_EQ(cluster.m_TimeoutSum, 7);
    EXPECT_EQ(cluster.m_Capacity.size(), 2u);
    EXPECT_TRUE(ClusterTest::Traced(capture, "Failed to add server."));
}

TEST(ClusterStatistics, TheThroughputWindowStartsAtOnceAndClosesAfterTwentySeconds)
{
    const long second = TicksPerSecond();
    CVqCluster cluster;
    KivAutoLock lock(cluster.m_Lock);
    // The monotonic clock is far past ten seconds: the first request opens
    // the window at its own start.
    const long t0 = 1000 * second;
    // The arguments are the time a request ended and how long it took, both in ticks. A first
    // request ending at t0 after half a second therefore puts the window start at t0 minus half a
    // second.
    cluster.UpdatePerformanceStats(t0, second / 2);
    EXPECT_EQ(cluster.m_StatsStart, t0 - second / 2);
    EXPECT_EQ(cluster.m_RequestCount, 1);

    // These requests end 20.5 seconds after the window start, which does not close it yet. With
    // the first request they make 1 + 419 = 420.
    for (int i = 0; i < 419; ++i)
        cluster.UpdatePerformanceStats(t0 + 20 * second, 0); // still inside
    EXPECT_EQ(cluster.m_RequestCount, 420);
    EXPECT_EQ(cluster.m_Throughput, 0);

    // 21 whole seconds after its start: 420 / 21 = 20 requests per second.
    const long closing = cluster.m_StatsStart + 21 * second;
    // The request that closes a window is counted in the next one: the old window is rated on its
    // 420 requests, and the new one starts at this request's time with a count of 1.
    cluster.UpdatePerformanceStats(closing, 0);
    EXPECT_EQ(cluster.m_Throughput, 20);
    EXPECT_EQ(cluster.m_AvgThroughput, 20);
    EXPECT_EQ(cluster.m_MaxThroughput, 20);
    EXPECT_EQ(cluster.m_MinThroughput, 20);
    EXPECT_EQ(cluster.m_StatsStart, closing);
    EXPECT_EQ(cluster.m_RequestCount, 1);

    for (int i = 0; i < 209; ++i)
        cluster.UpdatePerformanceStats(closing + second, 0);
    // The second window holds the request that opened it plus the 209 from the loop, 210 in all.
    // The average is then taken over both windows, (20 + 10) / 2 = 15, and the minimum drops to 10
    // while the maximum stays 20.
    cluster.UpdatePerformanceStats(closing + 21 * second, 0); // 210 / 21 = 10
    EXPECT_EQ(cluster.m_Throughput, 10);
    EXPECT_EQ(cluster.m_AvgThroughput, 15);
    EXPECT_EQ(cluster.m_MaxThroughput, 20);
    EXPECT_EQ(cluster.m_MinThroughput, 10);
}

TEST(ClusterStatistics, LeavingActiveClearsTheCurrentWindow)
{
    CVqCluster cluster;
    cluster.StateTransition(CVqCluster::INIT, CVqCluster::ACTIVE);
    {
        KivAutoLock lock(cluster.m_Lock);
        cluster.UpdatePerformanceStats(1000 * TicksPerSecond(), 0);
        // The rates are set by hand, which spares the test a full window. Different values for the
        // current rate and the maximum show which of them the transition clears.
        cluster.m_Throughput = 7;
        cluster.m_MaxThroughput = 9;
    }
    cluster.StateTransition(CVqCluster::ACTIVE, CVqCluster::INACTIVE);
    EXPECT_EQ(cluster.m_Throughput, 0);
    EXPECT_EQ(cluster.m_RequestCount, 0);
    EXPECT_EQ(cluster.m_StatsStart, 0);
    EXPECT_EQ(cluster.m_MaxThroughput, 9); // the extremes stay
}

// --- enable --------------------------------------------------------------------

class ClusterEnable : public ClusterTest {};

// The threshold is the percentage of the server count, with a minimum of one. For three servers,
// 50 percent is 1.5 and becomes 2, 0 percent becomes 1, and 100 percent needs all 3.
TEST_F(ClusterEnable, TheThresholdFollowsThePercentageAndEveryServerComesUp)
{
    for (size_t i = 0; i < 3; ++i)
        StartServer(i);
    struct Case {
        int percent, threshold;
    };
    for (const Case& c : {Case{50, 2}, Case{0, 1}, Case{100, 3}}) {
        // MakeCluster destroys the fixture's previous cluster, so a reference from an earlier
        // round must not be used again. The test servers keep running across the rounds.
        CVqCluster& cluster = MakeCluster(Ports(), c.percent);
        EXPECT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK) << c.percent;
        EXPECT_EQ(cluster.m_ActiveThreshold, c.threshold) << c.percent;
        EXPECT_EQ(cluster.GetActiveServerCount(), 3);
        EXPECT_EQ(cluster.GetState(), CVqCluster::INIT); // left to the caller
    }
}

TEST_F(ClusterEnable, AClusterWithoutServersFails)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster cluster;
    // Init accepts the announced size of one server; the missing AddServer call only shows when
    // Enable finds nothing to enable.
    ASSERT_EQ(cluster.Init(1, 0), 0);
    EXPECT_EQ(cluster.Enable(), CVqCluster::ENABLE_FAILED);
    EXPECT_TRUE(Traced(capture, "Failed to enable cluster"));
}

TEST_F(ClusterEnable, UnreachableServersLeaveTheClusterEnabledButNotActivated)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster& cluster = MakeCluster({UnusedLoopbackPort(), UnusedLoopbackPort()}, 0);
    // At 0 percent one active server would be enough, but none answers. Unreachable servers become
    // INACTIVE, the state from which Revive can bring them back, so this is a weaker result than
    // ENABLE_FAILED.
    EXPECT_EQ(cluster.Enable(), CVqCluster::ENABLE_BELOW_THRESHOLD);
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::INACTIVE);
    EXPECT_EQ(ServerState(cluster, 1), CVqServerHandle::INACTIVE);
    EXPECT_TRUE(Traced(capture, "Failed to enable server 127.0.0.1"));
    EXPECT_TRUE(Traced(capture, "Cluster enabled but not activated"));
    EXPECT_EQ(Request(cluster), CVqCluster::VQ_ERR_FAILURE);
}

TEST_F(ClusterEnable, ServersThatRefuseTheHandshakeFailTheCluster)
{
    VqTestServerConfig config = QuietConfig();
    config.faults.handshakeFault = VqTestHandshakeFault::UnknownAgent;
    StartServer(0, config);
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    // The server is reachable but rejects the agent. That leaves it DISABLED instead of INACTIVE,
    // and the cluster reports a failure, not just a missed threshold.
    EXPECT_EQ(cluster.Enable(), CVqCluster::ENABLE_FAILED);
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::DISABLED);
    EXPECT_TRUE(Traced(capture, "Failed to enable cluster"));
}

TEST_F(ClusterEnable, DisableReleasesEveryConnectionAndLeavesFailedServersFailed)
{
    StartServer(0);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    // Port 0 is invalid, so this adds a FAILED server at index 1. Enable still succeeds, because
    // the working server alone meets the threshold of one.
    ASSERT_EQ(AddServer(cluster, 0), 1);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    ASSERT_EQ(Request(cluster), 0);
    cluster.Disable();
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::DISABLED);
    EXPECT_EQ(ServerState(cluster, 1), CVqServerHandle::FAILED);
    EXPECT_EQ(cluster.m_Servers[0]->GetOpenCount(), 0);
}

// --- routing -------------------------------------------------------------------

class ClusterRouting : public ClusterTest {};

TEST_F(ClusterRouting, ASlowServerGetsFewerRequests)
{
    StartServer(0);
    StartServer(1);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    // The delay is set after Enable, so it slows the replies to requests but not the set-up of the
    // connections.
    Server(1).SetReplyDelay(20);

    // The first round is spread before any reply was timed; from then on
    // the measured response times decide.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Request(cluster), 0);
    // The counts are taken after the first 100 requests, so that the unmeasured first round does
    // not blur the comparison.
    const long fastBefore = Requests(0), slowBefore = Requests(1);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(Request(cluster), 0);
    const long fast = Requests(0) - fastBefore, slow = Requests(1) - slowBefore;
    // The sum shows that each request was answered exactly once, with no fail-over adding to
    // either count.
    EXPECT_EQ(fast + slow, 200);
    // An even split would give each 100; the margin leaves room for the
    // slower fast path of sanitizer builds.
    EXPECT_LT(slow * 3, fast) << "fast " << fast << ", slow " << slow;
    EXPECT_GT(slow, 0); // still in the rotation
}

TEST_F(ClusterRouting, AFailedRequestGoesOnToTheNextServerAndReviveBringsTheFirstBack)
{
    StartServer(0);
    StartServer(1);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    StopServer(0);

    VqTraceCapture capture;
    capture.TraceAll();
    int reply = 0;
    // The request that picks the stopped server fails there, marks it INACTIVE and goes on to the
    // other one within the same call. The caller therefore sees four successes, and server 1
    // handles all four.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Request(cluster, &reply), 0);
        EXPECT_EQ(reply, 2);
    }
    EXPECT_TRUE(Traced(capture, "Request failed with 1 error code."));
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::INACTIVE);
    EXPECT_EQ(Requests(1), 4);

    // Nothing listens yet: the server stays out.
    EXPECT_FALSE(cluster.Revive());
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::INACTIVE);

    StartServer(0);
    // Revive's result says whether the cluster is below its threshold, not whether a server came
    // back. With a threshold of one, server 1 alone keeps it false both before and after the
    // restart.
    EXPECT_FALSE(cluster.Revive());
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::ACTIVE);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Request(cluster), 0);
    EXPECT_GT(Requests(0), 0);
}

// At 100 percent both servers are required. Losing one fails the request that finds it out, even
// though the other server could still have answered.
TEST_F(ClusterRouting, FallingBelowTheThresholdFailsTheRequestWithTheCause)
{
    StartServer(0);
    StartServer(1);
    CVqCluster& cluster = MakeCluster(Ports(), 100);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    ASSERT_EQ(cluster.m_ActiveThreshold, 2);
    StopServer(1);

    VqTraceCapture capture;
    capture.TraceAll();
    // Picks alternate, so one of the first two requests meets the stopped one.
    int failures = 0;
    for (int i = 0; i < 2; ++i)
        if (Request(cluster) == CVqCluster::VQ_ERR_FAILURE)
            ++failures;
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(Traced(capture, "The number of active servers fell below the threshold."));
    EXPECT_EQ(ServerState(cluster, 1), CVqServerHandle::INACTIVE);
    // The stopped server is still down, so one active server stands against a threshold of two and
    // Revive returns true.
    EXPECT_TRUE(cluster.Revive()); // still below
}

TEST_F(ClusterRouting, AConnectionTheServerClosedIsReopenedForTheSameRequest)
{
    // The server ends each connection after two replies (the size query and
    // one request): every request after the first finds its connection
    // closed, the pool reopens it and the request still succeeds.
    VqTestServerConfig config = QuietConfig();
    config.faults.closeAfterRequests = 2;
    StartServer(0, config);
    // With a maximum of one connection, no second one can hide the closed connection; success
    // depends on reopening it.
    CVqCluster& cluster = MakeCluster(Ports(), 0, 1);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Request(cluster), 0) << i;
    // A connection closed by the server is not held against the server, which stays ACTIVE.
    EXPECT_EQ(ServerState(cluster, 0), CVqServerHandle::ACTIVE);
}

TEST_F(ClusterRouting, ARequestThatKeepsTimingOutEndsAtTheDeadline)
{
    StartServer(0);
    CVqCluster& cluster = MakeCluster(Ports(), 0, 2, 1);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    Server(0).SetDropReplies(true);

    VqTraceCapture capture;
    capture.TraceAll();
    const auto start = std::chrono::steady_clock::now();
    // Each attempt waits out the server's own time-out of 1 second, and the cluster keeps trying
    // until its 2 second deadline. The result is then a time-out, not a general failure.
    EXPECT_EQ(Request(cluster), CVqCluster::VQ_ERR_TIMEOUT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Traced(capture, "Maximum request timeout 2 has expired."));
    // The lower bound shows that the call did not give up after a single 1 second attempt. The
    // upper bound is wide to allow for slow machines.
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 15.0);
}

// --- reporting -------------------------------------------------------------------

class ClusterReports : public ClusterTest {};

TEST_F(ClusterReports, TheSmallestMessageSizeOfTheServersInUseIsReported)
{
    for (long size : {65536L, 40000L, 33000L}) {
        VqTestServerConfig config = QuietConfig();
        config.maxMessageSize = size;
        // Using the current number of ports as the index appends a server each time, so indexes 0,
        // 1 and 2 get 65536, 40000 and 33000.
        StartServer(Ports().size(), config);
    }
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    EXPECT_EQ(cluster.GetMaxBufferSize(), 33000);
    {
        KivAutoLock lock(cluster.m_Lock);
        // Taking the server with 33000 out of ACTIVE removes it from the minimum, which rises to
        // 40000.
        cluster.m_Servers[2]->StateTransition(CVqServerHandle::ACTIVE, CVqServerHandle::DISABLED);
    }
    EXPECT_EQ(cluster.GetMaxBufferSize(), 40000);
    cluster.Disable();
    // With no server in use a fixed default is returned. It differs from all three configured
    // sizes, so it cannot be a leftover from them.
    EXPECT_EQ(cluster.GetMaxBufferSize(), 32784);
}

TEST_F(ClusterReports, PrintStatsWritesTheClusterBlockThenEachServer)
{
    StartServer(0);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    // Enable leaves the cluster in INIT, so the test makes the move to ACTIVE that the printed
    // state depends on.
    cluster.StateTransition(CVqCluster::INIT, CVqCluster::ACTIVE);

    char text[8192] = "before\n";
    // The statistics are appended to the text already in the buffer, and the buffer itself is
    // returned. It must therefore hold a terminated string on entry.
    ASSERT_EQ(cluster.PrintStats(text, sizeof text), text);
    const std::string expected = "before\nCluster [" + std::to_string(cluster.m_ClusterId) +
                                 "]:\n"
                                 "    state is ACTIVE \n"
                                 "    active servers/threshold is 1/1\n"
                                 "    throughput is 0 (req/sec)\n"
                                 "    max throughput is 0 (req/sec)\n"
                                 "    min throughput is 0 (req/sec)\n"
                                 "    avg throughput is 0 (req/sec)\n"
                                 "    Server [127.0.0.1:" +
                                 std::to_string(Ports()[0]) + "]: \n";
    // Only the beginning is compared, up to the server's heading; what the server prints after
    // that is left open.
    EXPECT_EQ(std::string(text).substr(0, expected.size()), expected);

    // A short buffer is cut, never overrun.
    char small[40] = "";
    cluster.PrintStats(small, sizeof small);
    // The size includes the terminating null, so a buffer of 40 holds 39 characters.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);

    VqTraceCapture capture;
    capture.TraceAll();
    // Without a buffer nothing is printed and null comes back; the figures go to the trace as a
    // record with numbered fields.
    EXPECT_EQ(cluster.PrintStats(nullptr), nullptr);
    bool found = false;
    for (const auto& record : capture.Records())
        if (record.message == "Cluster statistics") {
            found = true;
            EXPECT_EQ(record.component, 0x4060000u);
            EXPECT_EQ(record.fields.at(41), "ACTIVE");
            EXPECT_EQ(record.fields.at(43), "1");
            EXPECT_EQ(record.fields.at(50), "1");
        }
    EXPECT_TRUE(found);
}

TEST_F(ClusterReports, ADnsFlushRefreshesEveryServerAndTracesIt)
{
    StartServer(0);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    // The cluster is never enabled here: the flush also reaches servers that are still DISABLED.
    VqTraceCapture capture;
    capture.TraceAll();
    EXPECT_EQ(cluster.DNSFlushServerAddress(), 0);
    EXPECT_TRUE(Traced(capture, "ServerAddressInfo Refreshed: 127.0.0.1"));
    bool fields = false;
    for (const auto& record : capture.Records())
        if (record.message == "ServerAddressInfo Refreshed: 127.0.0.1")
            fields = record.component == 0x4020000u && record.fields.count(41) &&
                     record.fields.at(42) == std::to_string(cluster.m_ClusterId) &&
                     record.fields.at(43) == "1";
    EXPECT_TRUE(fields);
}

// --- server-list update -------------------------------------------------------------

namespace {

std::vector<Vq_AgentApi_Server_s> Records(const std::vector<std::pair<const char*, int>>& hosts)
{
    std::vector<Vq_AgentApi_Server_s> records;
    for (const auto& host : hosts) {
        Vq_AgentApi_Server_s record = {};
        // The record starts zeroed and at most one byte less than the field is copied, so even an
        // overlong host name stays terminated.
        std::strncpy(record.host, host.first, sizeof record.host - 1);
        record.port = host.second;
        record.minConnections = 1;
        record.maxConnections = 2;
        record.newConnectionStep = 1;
        record.requestTimeout = 1;
        record.clusterNumber = 1;
        records.push_back(record);
    }
    return records;
}

} // namespace

TEST(ClusterUpdate, TheListChangesWithItsHostsNotWithTheirCase)
{
    CVqCluster cluster;
    ASSERT_EQ(cluster.Init(2, 0), 0);
    ASSERT_EQ(ClusterTest::AddServer(cluster, 1000, 4, 1, "Alpha.example"), 0);
    ASSERT_EQ(ClusterTest::AddServer(cluster, 1001, 4, 1, "beta.example"), 0);

    // Both ports differ from those of the cluster, yet the list counts as unchanged: only the host
    // names are compared, ignoring case.
    auto same = Records({{"alpha.EXAMPLE", 9}, {"BETA.example", 9}});
    EXPECT_FALSE(cluster.HasHCOChanged(same));
    // The order matters as well: the same two hosts the other way round count as a change.
    auto swapped = Records({{"beta.example", 1001}, {"alpha.example", 1000}});
    EXPECT_TRUE(cluster.HasHCOChanged(swapped));
    auto fewer = Records({{"alpha.example", 1000}});
    EXPECT_TRUE(cluster.HasHCOChanged(fewer));
}

TEST(ClusterUpdate, KeptHostsKeepTheirServerAndNewOnesWaitForRevive)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqCluster cluster;
    ASSERT_EQ(cluster.Init(2, 0), 0);
    ASSERT_EQ(ClusterTest::AddServer(cluster, 1000, 4, 1, "alpha.example"), 0);
    ASSERT_EQ(ClusterTest::AddServer(cluster, 1001, 4, 1, "beta.example"), 0);
    // The address is kept to show later that the very same server object was carried over, not an
    // equal new one.
    CVqServerHandle* alpha = cluster.m_Servers[0];

    std::array<char, 256> masked = VqMaskedSecret(kVqFixtureSecret, kVqFixtureAgent);
    auto records = Records({{"gamma.example", 2000}, {"ALPHA.example", 3000}, {"bad", 0}});
    // The result is 1 because the record with port 0 cannot be made into a server. The update is
    // still carried out for the other records, and the bad one keeps its place as FAILED.
    EXPECT_EQ(cluster.UpdateCluster(records, kVqFixtureAgent, masked.data(),
                                    static_cast<long>(kVqLegacyApiVersion), nullptr, false, 0),
              1);
    ASSERT_EQ(cluster.m_Servers.size(), 3u);
    EXPECT_EQ(std::string(cluster.m_Servers[0]->GetHost()), "gamma.example");
    EXPECT_EQ(cluster.m_Servers[0]->GetState(), CVqServerHandle::INTER);
    EXPECT_EQ(cluster.m_Servers[1], alpha); // carried over with its old port
    // A kept host ignores the rest of its new record: the port stays 1000 although the record says
    // 3000.
    EXPECT_EQ(cluster.m_Servers[1]->GetPort(), 1000);
    EXPECT_EQ(cluster.m_Servers[1]->GetState(), CVqServerHandle::INTER);
    EXPECT_EQ(cluster.m_Servers[2]->GetState(), CVqServerHandle::FAILED);
    // Both routing lists are reset to their starting values with one entry per record, the failed
    // server included, so that they match the new server list.
    EXPECT_EQ(cluster.m_Capacity, (std::vector<double>{100.0, 100.0, 100.0}));
    EXPECT_EQ(cluster.m_Cost, (std::vector<double>{1.0, 1.0, 1.0}));
    // The two original servers gave 1 + 1 and gamma adds 1. Removing beta subtracts nothing, and
    // the failed server adds nothing.
    EXPECT_EQ(cluster.m_TimeoutSum, 3); // grows for the new one, never shrinks
    EXPECT_TRUE(ClusterTest::Traced(capture, "Deleting Server: beta.example"));
    EXPECT_TRUE(ClusterTest::Traced(capture, "Failed to Make server bad."));
    EXPECT_TRUE(ClusterTest::Traced(capture, "loc ALPHA.example "));
}
