#ifndef VQ_POLICY_SERVER_FIXTURE_H
#define VQ_POLICY_SERVER_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VqHandshake.h"
#include "VqTestAgentClient.h"
#include "VqTestPolicyServer.h"

/* A ladder of fixtures around the in-process test policy server:
   VqNoPolicyServerTest (nothing listens), VqPolicyServerTest (one server) and
   VqPolicyServersTest<N> (N servers). Servers start on free loopback ports in
   SetUp and stop in TearDown; a fixture overrides ConfigureServer to change a
   server's set-up (FIPS mode, cipher, faults, more agents) before it starts.
   Link the test with LIBS vq_test_policy_server and set ZXPKIHOME. */

/* The agent every fixture server knows, with its secret. */
constexpr const char* kVqFixtureAgent = "testagent";
constexpr const char* kVqFixtureSecret = "fixture-shared-secret";
/* The initialisation-record version of the legacy and the AES handshake. */
constexpr unsigned long kVqLegacyApiVersion = 0x600;
constexpr unsigned long kVqAesApiVersion = 0x606;

class VqNoPolicyServerTest : public ::testing::Test {
protected:
    /* A loopback port that nothing listens on (just released by a probe). */
    static unsigned short UnusedLoopbackPort()
    {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        unsigned short port = 0;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (s >= 0)
            ::close(s);
        return port;
    }

    /* The fixture's agent and secret, logging to stderr. */
    static VqTestServerConfig DefaultServerConfig()
    {
        VqTestServerConfig config;
        config.secrets.Set(kVqFixtureAgent, kVqFixtureSecret, "", 1700000000);
        return config;
    }

    /* Connects an agent to port and handshakes with the fixture's secret:
       the handshake's result, or -1 when the connect failed. */
    static int ConnectAgentToPort(CVqTestAgentClient& agent, unsigned short port,
                            unsigned long apiVersion = kVqLegacyApiVersion,
                            const char* secret = kVqFixtureSecret)
    {
        if (agent.Connect(port) != 0)
            return -1;
        return agent.Handshake(kVqFixtureAgent, secret, apiVersion);
    }
};

template <int N>
class VqPolicyServersTest : public VqNoPolicyServerTest {
protected:
    void SetUp() override
    {
        for (int i = 0; i < N; ++i) {
            VqTestServerConfig config = DefaultServerConfig();
            ConfigureServer(i, config);
            m_servers[i].reset(new CVqTestPolicyServer(config));
            std::string error;
            ASSERT_TRUE(m_servers[i]->Start(error)) << error;
        }
    }

    void TearDown() override
    {
        for (auto& server : m_servers)
            if (server)
                server->Stop();
    }

    virtual void ConfigureServer(int index, VqTestServerConfig& config)
    {
        (void)index;
        (void)config;
    }

    CVqTestPolicyServer& Server(int index = 0) { return *m_servers[index]; }
    unsigned short Port(int index = 0) { return m_servers[index]->Port(); }

    /* An agent connected and handshaken with server index. */
    int ConnectAgent(CVqTestAgentClient& agent, int index = 0,
                     unsigned long apiVersion = kVqLegacyApiVersion)
    {
        return ConnectAgentToPort(agent, Port(index), apiVersion);
    }

private:
    std::unique_ptr<CVqTestPolicyServer> m_servers[N];
};

using VqPolicyServerTest = VqPolicyServersTest<1>;

#endif
