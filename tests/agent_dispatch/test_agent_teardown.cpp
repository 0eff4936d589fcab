// Tear-down with requests waiting on a silent server: the requests in
// flight and those queued for a connection end at once, without
// reconnecting or sending their request a second time.

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqAgentHandleTesting.h"

namespace {

class AgentTearDown : public VqPolicyServerTest {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override { config.quiet = true; }
};

} // namespace

TEST_F(AgentTearDown, RequestsWaitingOnASilentServerEndWithoutReconnectingOrResending)
{
    VqAgentInitRecord record;
    Vq_AgentApi_Server_s server = VqAgentServer(Port());
    server.requestTimeout = 3;
    server.maxConnections = 4;
    record.Add(server);
    Vq_AgentApi_Handle_s* handle = nullptr;
    ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &handle), 0);

    /* Four requests on the four connections, two more queued for one. */
    Server().SetDropReplies(true);
    std::vector<int> results(6, -1);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] { results[i] = VqSendRequest(handle); });
    ASSERT_TRUE(Server().WaitFor(
        [](const VqTestServerCounters& c) { return c.repliesDropped >= 4; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const VqTestServerCounters before = Server().Counters();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Vq_AgentApi_UnInit(&handle), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::thread& caller : callers)
        caller.join();
    std::printf("tear-down took %.3f s\n", seconds);

    for (int result : results)
        EXPECT_NE(result, 0);
    const VqTestServerCounters after = Server().Counters();
    EXPECT_EQ(after.Handshakes(), before.Handshakes()) << "a request reconnected";
    EXPECT_EQ(after.Requests(1), before.Requests(1)) << "a request was sent again";
}
