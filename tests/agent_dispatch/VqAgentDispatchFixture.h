#ifndef VQ_AGENT_DISPATCH_FIXTURE_H
#define VQ_AGENT_DISPATCH_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VqAgentHandleTesting.h"
#include "VqCluster.h"
#include "VqTraceCapture.h"

/* N test policy servers, one cluster each in server order, and a handle on
   them; the first cluster is current after set-up. */
template <int N>
class VqAgentDispatchTest : public VqPolicyServersTest<N> {
protected:
    void SetUp() override
    {
        VqPolicyServersTest<N>::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        m_capture.TraceAll(); /* the threads trace from their start */
        CMSLEEP = ServiceInterval();
        VqAgentInitRecord record;
        record.record.dnsLookupInterval = DnsInterval();
        for (int i = 0; i < N; ++i) {
            Vq_AgentApi_Server_s server = VqAgentServer(this->Port(i), i + 1);
            server.requestTimeout = RequestTimeout();
            record.Add(server);
        }
        ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &m_handle), 0);
        ASSERT_EQ(Manager().currentCluster, 0);
    }

    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
        }
        VqPolicyServersTest<N>::TearDown();
    }

    /* CMSLEEP for the handle's service thread, set before it starts. */
    virtual int ServiceInterval() { return 30; }
    virtual int64_t DnsInterval() { return 0; }
    /* Seconds a request (and a wait for a free connection) may take. */
    virtual int RequestTimeout() { return 1; }

    ConnectionMgr& Manager() { return *m_handle->manager; }

    /* A fresh server on the port of a stopped one, as a restarted policy
       server comes back. */
    std::unique_ptr<CVqTestPolicyServer> Restart(int index)
    {
        VqTestServerConfig config = VqNoPolicyServerTest::DefaultServerConfig();
        config.port = this->Port(index);
        std::unique_ptr<CVqTestPolicyServer> server(new CVqTestPolicyServer(config));
        std::string error;
        EXPECT_TRUE(server->Start(error)) << error;
        return server;
    }

    /* Polls until done, for at most timeoutMs. */
    static bool Eventually(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (done())
                return true;
            usleep(20 * 1000);
        }
        return done();
    }

    /* The arguments of every logged message id, in order. */
    static std::vector<std::vector<std::string>> ArgumentsOf(unsigned id)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& message : vqerrlog_testing::LoggedMessages())
            if (message.id == id)
                out.push_back(message.arguments);
        return out;
    }

    VqTraceCapture m_capture; /* from before set-up */
    Vq_AgentApi_Handle_s* m_handle = nullptr;
};

#endif
