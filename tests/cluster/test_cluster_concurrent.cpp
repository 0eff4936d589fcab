// Many caller threads on one cluster: a server killed under load and
// revived, and server-list updates under load, the only writer of the
// cluster's read/write lock.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClusterFixture.h"

namespace {

/* Caller threads sending requests through the cluster until stopped;
   counts results other than success. */
class Load {
public:
    Load(CVqCluster& cluster, int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, &cluster] {
                while (!m_stop.load()) {
                    if (ClusterTest::Request(cluster) == 0)
                        ++m_done;
                    else
                        ++m_failed;
                }
            });
    }
    ~Load() { Stop(); }

    void Stop()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }
    /* Waits until count more requests succeeded (at most ten seconds). */
    bool WaitFor(long count)
    {
        const long target = m_done.load() + count;
        for (int i = 0; i < 1000 && m_done.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_done.load() >= target;
    }
    long Done() const { return m_done.load(); }
    long Failed() const { return m_failed.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_done{0};
    std::atomic<long> m_failed{0};
    std::vector<std::thread> m_threads;
};

Vq_AgentApi_Server_s Record(unsigned short port)
{
    Vq_AgentApi_Server_s record = {};
    std::strncpy(record.host, "127.0.0.1", sizeof record.host - 1);
    record.port = port;
    record.minConnections = 1;
    record.maxConnections = 4;
    record.newConnectionStep = 1;
    record.requestTimeout = 1;
    record.clusterNumber = 1;
    return record;
}

} // namespace

class ClusterUnderLoad : public ClusterTest {};

TEST_F(ClusterUnderLoad, AServerKilledMidLoadLosesNoRequestAndComesBackOnRevive)
{
    for (size_t i = 0; i < 3; ++i)
        StartServer(i);
    CVqCluster& cluster = MakeCluster(Ports(), 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);

    Load load(cluster, 6);
    ASSERT_TRUE(load.WaitFor(200));
    StopServer(1);
    ASSERT_TRUE(load.WaitFor(300));
    EXPECT_EQ(ServerState(cluster, 1), CVqServerHandle::INACTIVE);

    StartServer(1);
    const long before = Requests(1);
    EXPECT_FALSE(cluster.Revive());
    EXPECT_EQ(ServerState(cluster, 1), CVqServerHandle::ACTIVE);
    ASSERT_TRUE(load.WaitFor(300));
    load.Stop();
    EXPECT_GT(Requests(1), before);
    // Two servers stayed up throughout: every request found one.
    EXPECT_EQ(load.Failed(), 0);
}

TEST_F(ClusterUnderLoad, ServerListUpdatesNeitherDeadlockNorLoseRequests)
{
    for (size_t i = 0; i < 3; ++i)
        StartServer(i);
    const std::vector<unsigned short> ports = Ports();
    CVqCluster& cluster = MakeCluster({ports[0], ports[1]}, 0);
    ASSERT_EQ(cluster.Enable(), CVqCluster::ENABLE_OK);
    std::array<char, 256> masked = VqMaskedSecret(kVqFixtureSecret, kVqFixtureAgent);

    Load load(cluster, 6);
    ASSERT_TRUE(load.WaitFor(100));

    // Every host is the same address, so an update carries the old servers
    // over in list order and only the count changes: a new server comes up
    // on Revive, a dropped one is destroyed with its connections.
    std::vector<Vq_AgentApi_Server_s> three = {Record(ports[0]), Record(ports[1]),
                                               Record(ports[2])};
    std::vector<Vq_AgentApi_Server_s> two = {Record(ports[0]), Record(ports[2])};
    for (int round = 0; round < 5; ++round) {
        auto& list = round % 2 == 0 ? three : two;
        EXPECT_EQ(cluster.UpdateCluster(list, kVqFixtureAgent, masked.data(),
                                        static_cast<long>(kVqLegacyApiVersion), nullptr, false,
                                        0),
                  1);
        EXPECT_EQ(cluster.m_Servers.size(), list.size());
        cluster.Revive();
        ASSERT_TRUE(load.WaitFor(100)) << "round " << round;
    }
    load.Stop();
    EXPECT_EQ(load.Failed(), 0);
    EXPECT_EQ(cluster.GetActiveServerCount(), 3);
}
