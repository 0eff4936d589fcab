#ifndef VQ_TEST_CLUSTER_FIXTURE_H
#define VQ_TEST_CLUSTER_FIXTURE_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VqCluster.h"
#include "VqServerHandleTesting.h"
#include "VqTraceCapture.h"

/* A cluster over test policy servers on loopback that a test can stop and
   start again on the same port. Short time-outs throughout. */
class ClusterTest : public VqNoPolicyServerTest {
protected:
    void TearDown() override
    {
        m_cluster.reset();
        for (auto& server : m_servers)
            if (server)
                server->Stop();
    }

    static VqTestServerConfig QuietConfig()
    {
        VqTestServerConfig config = DefaultServerConfig();
        config.quiet = true;
        return config;
    }

    /* Starts server index (a new one, or again on its old port). */
    void StartServer(size_t index, VqTestServerConfig config = QuietConfig())
    {
        if (index >= m_servers.size()) {
            m_servers.resize(index + 1);
            m_ports.resize(index + 1, 0);
        }
        config.port = m_ports[index];
        m_servers[index].reset(new CVqTestPolicyServer(config));
        std::string error;
        ASSERT_TRUE(m_servers[index]->Start(error)) << error;
        m_ports[index] = m_servers[index]->Port();
    }
    void StopServer(size_t index) { m_servers[index]->Stop(); }
    CVqTestPolicyServer& Server(size_t index) { return *m_servers[index]; }
    long Requests(size_t index) { return m_servers[index]->Counters().Requests(1); }

    /* A cluster at percent with one server per port (request time-out 1 s). */
    CVqCluster& MakeCluster(const std::vector<unsigned short>& ports, int percent,
                            int maxConnections = 4, int requestTimeout = 1)
    {
        m_cluster.reset(new CVqCluster());
        EXPECT_EQ(m_cluster->Init(static_cast<int>(std::max<size_t>(ports.size(), 1)), percent),
                  0);
        for (unsigned short port : ports)
            EXPECT_EQ(AddServer(*m_cluster, port, maxConnections, requestTimeout), 0);
        return *m_cluster;
    }

public:
    static int AddServer(CVqCluster& cluster, unsigned short port, int maxConnections = 4,
                         int requestTimeout = 1, const char* host = "127.0.0.1")
    {
        std::array<char, 256> masked = VqMaskedSecret(kVqFixtureSecret, kVqFixtureAgent);
        std::string name = host;
        return cluster.AddServer(&name[0], port, kVqFixtureAgent, masked.data(), nullptr,
                                 maxConnections, 1, 1, requestTimeout,
                                 static_cast<long>(kVqLegacyApiVersion), false, 0, 0, -1);
    }

protected:
    /* The ports of every server started so far. */
    std::vector<unsigned short> Ports() const { return m_ports; }

public:
    /* One request of code 1 through the cluster: its result, and the reply
       code when it succeeded. */
    static int Request(CVqCluster& cluster, int* replyCode = nullptr)
    {
        VqTestRequestPacket packet(1);
        const int result = cluster.ProcessRequest(packet);
        if (replyCode)
            *replyCode = result == 0 ? packet.ReplyCode() : -1;
        return result;
    }

    static CVqServerHandle::Vq_ServerState_t ServerState(CVqCluster& cluster, size_t index)
    {
        return cluster.m_Servers[index]->GetState();
    }

    static bool Traced(const VqTraceCapture& capture, const std::string& message)
    {
        const std::vector<std::string> messages = capture.RecordMessages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

protected:
    std::unique_ptr<CVqCluster> m_cluster;

private:
    std::vector<std::unique_ptr<CVqTestPolicyServer>> m_servers;
    std::vector<unsigned short> m_ports;
};

#endif
