#ifndef VQ_TEST_AGENT_HANDLE_TESTING_H
#define VQ_TEST_AGENT_HANDLE_TESTING_H

#include <string.h>

#include <string>
#include <vector>

#include "VqAgentAPI.h"
#include "VqAgentTliPacket.h"
#include "VqPolicyServerFixture.h"
#include "VqProtocol.h"

/* One server of an initialisation record: loopback, short time-outs, a
   small pool. */
inline Vq_AgentApi_Server_s VqAgentServer(unsigned short port, int64_t cluster = 1,
                                          const char* host = "127.0.0.1")
{
    Vq_AgentApi_Server_s server;
    memset(&server, 0, sizeof server);
    strncpy(server.host, host, sizeof server.host - 1);
    server.minConnections = 1;
    server.maxConnections = 4;
    server.newConnectionStep = 1;
    server.requestTimeout = 1;
    server.port = port;
    server.clusterNumber = cluster;
    return server;
}

/* An initialisation record that owns its server list. */
struct VqAgentInitRecord {
    Vq_AgentApi_Init_s record;
    std::vector<Vq_AgentApi_Server_s> servers;

    explicit VqAgentInitRecord(int64_t version = VQ_AGENTAPI_VERSION_CLUSTERS,
                               const char* secret = kVqFixtureSecret,
                               const char* agent = kVqFixtureAgent)
    {
        memset(&record, 0, sizeof record);
        record.version = version;
        strncpy(record.agentName, agent, sizeof record.agentName - 1);
        SetSecret(secret);
    }

    void SetSecret(const std::string& secret)
    {
        memset(record.sharedSecret, 0, sizeof record.sharedSecret);
        memcpy(record.sharedSecret, secret.data(),
               secret.size() < sizeof record.sharedSecret ? secret.size()
                                                          : sizeof record.sharedSecret);
    }

    void Add(const Vq_AgentApi_Server_s& server) { servers.push_back(server); }

    /* The record with its server list filled in. */
    Vq_AgentApi_Init_s* Get()
    {
        record.serverCount = static_cast<int64_t>(servers.size());
        record.servers = servers.empty() ? nullptr : servers.data();
        return &record;
    }
};

/* A request packet of code with no attributes. */
class VqAgentRequest : public CVqAgentTliPacket {
public:
    explicit VqAgentRequest(int code = 1) : CVqAgentTliPacket(VQ_PACKET_VERSION)
    {
        SetHdr(static_cast<long>(VQ_AGENTAPI_VERSION_CLUSTERS), code);
    }

    /* The reply's code, or -1 when no header can be read. */
    int ReplyCode()
    {
        SetDirection(DIR_READ);
        VqAgentTli_Hdr_s header;
        return GetHdr(header, true) ? header.code : -1;
    }
};

/* One test policy server and an agent handle on it, set up from a fresh
   initialisation record and torn down at the end. */
class VqAgentHandleTest : public VqPolicyServerTest {
protected:
    void SetUp() override
    {
        VqPolicyServerTest::SetUp();
        if (HasFatalFailure())
            return;
        VqAgentInitRecord record;
        record.Add(VqAgentServer(Port()));
        ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &m_handle), 0);
    }

    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
        }
        VqPolicyServerTest::TearDown();
    }

    Vq_AgentApi_Handle_s* Handle() { return m_handle; }

    Vq_AgentApi_Handle_s* m_handle = nullptr;
};

/* One request through the handle: ProcessRequest's result. */
inline int VqSendRequest(Vq_AgentApi_Handle_s* handle, int code = 1)
{
    VqAgentRequest request(code);
    return ProcessRequest(handle, request);
}

#endif
