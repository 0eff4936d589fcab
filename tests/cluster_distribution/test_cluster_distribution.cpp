// The distribution table alone: picks by remaining capacity, charges by
// throughput, rounds, refills and stale entries, over a made-up server list.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VqDistributionTable.h"
#include "VqRequestCopy.h"
#include "VqTliBuffer.h"
#include "VqTraceCapture.h"

namespace {

// One made-up server. ticks goes straight to AverageResponseTicks, from which the table derives
// throughput: the figures in these tests fit 1000 / (ticks + 1), so 999 gives 1.0 and 1999 gives
// 0.5.
struct FakeServer {
    bool active;
    long long ticks;
    std::string name;
};

class FakeServers : public VqDistributionSource {
public:
    explicit FakeServers(std::vector<FakeServer> servers) : m_servers(std::move(servers)) {}

    int ServerCount() const override { return static_cast<int>(m_servers.size()); }
    bool IsActive(int i) const override { return m_servers[i].active; }
    long long AverageResponseTicks(int i) const override { return m_servers[i].ticks; }
    const char* ServerName(int i) const override
    {
        // Counted in a const method, hence the mutable counter. The pointer returned belongs to
        // the entry in m_servers and lasts only as long as that string is left alone.
        ++names;
        return m_servers[i].name.c_str();
    }
    void SetTraceFields(VqTracing&) const override {}

    // Open to the tests so that a server can change state between two picks, behind the table's
    // back.
    std::vector<FakeServer> m_servers;
    /* Server names read: each is a read of the server, which every
       request's pick does without a trace only at a cost. */
    mutable int names = 0;
};

// The table works on these two vectors in place, which is how the tests read its state after a
// call. They must stay declared before table, since members are built in that order.
struct Table {
    std::vector<double> capacity, cost;
    CVqDistributionTable table{capacity, cost};

    int Pick(const FakeServers& servers)
    {
        int best = -1;
        // A result other than 0 means no server was chosen; it becomes -1 here, so a test can
        // compare one number.
        return table.GetBest(servers, best) == 0 ? best : -1;
    }
};

bool Traced(const VqTraceCapture& capture, const std::string& message)
{
    // Whole messages are compared, so padding spaces and a trailing newline in the expected text
    // count.
    for (const std::string& m : capture.RecordMessages())
        if (m == message)
            return true;
    return false;
}

} // namespace

TEST(ClusterDistribution, PicksInProportionToThroughputAndRefillsAfterTheRound)
{
    // Throughputs 1.0 and 0.5: costs 1.5 and 3.0.
    FakeServers servers({{true, 999, "fast"}, {true, 1999, "slow"}});
    Table t;
    t.table.Recalibrate(servers);
    ASSERT_EQ(t.capacity, (std::vector<double>{100.0, 100.0}));
    // A server's cost is the sum of the throughputs over its own: 1.5 / 1.0 = 1.5 and 1.5 / 0.5 =
    // 3.0.
    ASSERT_DOUBLE_EQ(t.cost[0], 1.5);
    ASSERT_DOUBLE_EQ(t.cost[1], 3.0);

    std::vector<int> picks;
    for (int i = 0; i < 101; ++i)
        picks.push_back(t.Pick(servers));
    // The highest capacity wins and a tie goes to the lower index. From 100/100: 0 leaves
    // 98.5/100, 1 leaves 98.5/97, 0 leaves 97/97, the tie gives 0 again (95.5/97), then 1 leaves
    // 95.5/94.
    EXPECT_EQ(std::vector<int>(picks.begin(), picks.begin() + 8),
              (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 1}));
    // A server stays in the round while its capacity is above zero. After 66 picks the fast one
    // has 100 - 99 = 1 left and gets a 67th; the slow one has 1 left after 33 and gets a 34th.
    // That makes the 101 picks.
    EXPECT_EQ(std::count(picks.begin(), picks.end(), 0), 67);
    EXPECT_EQ(std::count(picks.begin(), picks.end(), 1), 34);
    EXPECT_LE(t.capacity[0], 0.0);
    EXPECT_LE(t.capacity[1], 0.0);

    // The round is used up: the next pick refills and starts a new one.
    EXPECT_EQ(t.Pick(servers), 0);
    EXPECT_DOUBLE_EQ(t.capacity[0], 98.5);
    EXPECT_DOUBLE_EQ(t.capacity[1], 100.0);
}

TEST(ClusterDistribution, EqualResponseTimesAlternateFromTheLowestIndex)
{
    FakeServers servers({{true, 500, "a"}, {true, 500, "b"}, {true, 500, "c"}});
    Table t;
    t.table.Recalibrate(servers);
    for (double cost : t.cost)
        EXPECT_DOUBLE_EQ(cost, 3.0); // the number of ACTIVE servers
    std::vector<int> picks;
    for (int i = 0; i < 6; ++i)
        picks.push_back(t.Pick(servers));
    EXPECT_EQ(picks, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(ClusterDistribution, AServerThatLeftActiveIsSkippedAfterARecalibration)
{
    VqTraceCapture capture;
    capture.TraceAll();
    FakeServers servers({{true, 100, "a"}, {true, 100, "b"}});
    Table t;
    t.table.Recalibrate(servers);
    ASSERT_EQ(t.Pick(servers), 0);
    servers.m_servers[0].active = false; // still holds capacity 99

    // One pick is not enough here: b still has its full capacity and leads at first. Only once it
    // is charged level with a does the tie turn to index 0 and meet the stale entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.Pick(servers), 1);
    EXPECT_TRUE(Traced(capture, "Recalibrating distribution."));
    EXPECT_TRUE(Traced(capture, "Server a is not ACTIVE"));
    EXPECT_EQ(t.capacity[0], 0.0);
    EXPECT_EQ(t.cost[1], 1.0); // the only ACTIVE server carries the whole sum
}

TEST(ClusterDistribution, NoActiveServerMeansNoPick)
{
    VqTraceCapture capture;
    capture.TraceAll();
    FakeServers servers({{false, 10, "a"}, {false, 10, "b"}});
    Table t;
    t.table.Reset(2, servers);
    EXPECT_EQ(t.Pick(servers), -1);
    EXPECT_TRUE(Traced(capture, "No servers are available."));
    EXPECT_TRUE(Traced(capture, "No good servers found."));

    // The table was last reset for two servers, so this pick also covers a list shorter than the
    // table.
    FakeServers none({});
    EXPECT_EQ(t.Pick(none), -1);
}

TEST(ClusterDistribution, AFreshTableRefillsOnTheFirstPickAndTracesTheChoice)
{
    VqTraceCapture capture;
    capture.TraceAll();
    FakeServers servers({{false, 10, "a"}, {true, 1999, "b"}});
    Table t;
    t.table.Reset(2, servers);
    EXPECT_EQ(t.Pick(servers), 1);
    EXPECT_TRUE(Traced(capture, "No best server index resetting the distribution"));
    // 1000 / (1999 + 1) = 0.5. As the only ACTIVE server, b costs 0.5 / 0.5 = 1, so the pick below
    // leaves 99 of 100.
    EXPECT_TRUE(Traced(capture, "Average response time for server b is 1999 ticks, thr is 0.5"));
    EXPECT_TRUE(Traced(capture, "Selected server b: Current total capacity:  99, current "
                                "throughput:   1"));
    // The table is dumped before each pick.
    EXPECT_EQ(t.Pick(servers), 1);
    // 99 is what the first pick left; a dump made after the second charge would show 98.
    EXPECT_TRUE(Traced(capture, "Server b: Current total capacity:  99, current throughput:   1\n"));
}

TEST(ClusterDistribution, APickUntracedReadsNoServerName)
{
    FakeServers servers({{true, 10, "a"}, {true, 10, "b"}, {true, 10, "c"}});
    Table t;
    t.table.Reset(3, servers);
    // Three equal servers cost 3.0 each and last 34 picks apiece, 102 a round, so 1000 picks take
    // in several refills as well as plain picks.
    for (int i = 0; i < 1000; ++i)
        ASSERT_GE(t.Pick(servers), 0);
    EXPECT_EQ(servers.names, 0);
}

TEST(ClusterRequestCopy, PutsBackARequestThatAFailedAttemptEmptiedOrOverwrote)
{
    CVqTliBuffer buffer;
    const std::string request(20000, 'r');
    ASSERT_TRUE(buffer.CanFit(static_cast<long>(request.size())));
    std::memcpy(buffer.GetBuffer(), request.data(), request.size());
    buffer.SetDataLength(static_cast<long>(request.size()));

    VqRequestCopy copy(buffer);
    buffer.SetDataLength(0); // a reply that did not decrypt leaves it empty
    ASSERT_TRUE(copy.Restore());
    ASSERT_EQ(buffer.GetDataLength(), static_cast<long>(request.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetBuffer()), request.size()), request);

    // The length stays right this time, so Restore cannot go by the length alone. It is also the
    // second Restore from one copy, which the first must not have used up.
    std::memset(buffer.GetBuffer(), 'x', 100); // partly overwritten by a reply
    ASSERT_TRUE(copy.Restore());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetBuffer()), request.size()), request);
}
