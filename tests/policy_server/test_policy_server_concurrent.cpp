// The test policy server under many agents at once, its connection bound,
// knob changes while requests run, and a stop while connections are open.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqPolicyServerFixture.h"

namespace {

// Puts the test policy server under load from several threads, each with its own agent client, and
// checks that replies, counters and connection slots stay correct. Worker threads only add to
// atomic totals, and the test thread makes the assertions once they are joined. Other tests fill
// the connection limit, change knobs during traffic, and stop the server while agents are idle,
// waiting or not yet handshaken.
const int kReplyTimeoutSeconds = 10;

// Puts the agent and round numbers into the values, so a reply delivered to the wrong agent or
// round cannot match: agent 3 in round 2 sends "agent-3" and "round-2". The reply repeats them
// only if code 10 is set to Echo.
VqTestRequest EchoRequest(int agent, int round)
{
    VqTestRequest request;
    request.code = 10;
    request.headerVersion = kVqLegacyApiVersion;
    request.attrs = {{200, "agent-" + std::to_string(agent)}, {201, "round-" + std::to_string(round)}};
    return request;
}

} // namespace

TEST_F(VqPolicyServerTest, ManyAgentsAtOnceEachGetTheirOwnAnswers)
{
    Server().Policy().SetAction(10, VqTestAction::Echo);
    const int kAgents = 16;
    const int kRounds = 5;
    std::atomic<int> good{0};
    std::vector<std::thread> agents;
    for (int a = 0; a < kAgents; ++a) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest is captured by reference, which holds because the threads are joined before those
        // locals go out of scope.
        agents.emplace_back([&, a] {
            CVqTestAgentClient agent;
            // Half the agents take the AES handshake, half the legacy one.
            if (ConnectAgent(agent, 0, a % 2 == 0 ? kVqAesApiVersion : kVqLegacyApiVersion) != VQ_HANDSHAKE_OK)
                return;
            for (int r = 0; r < kRounds; ++r) {
                VqTestReply reply;
                const VqTestRequest request = EchoRequest(a, r);
                if (agent.Request(request, reply, kReplyTimeoutSeconds) != VqTestExchange::Ok ||
                    reply.attrs.size() != 2 || reply.attrs[0].value != request.attrs[0].value ||
                    reply.attrs[1].value != request.attrs[1].value)
                    return;
            }
            // Reached only after every round matched; a failed handshake, request or comparison
            // returns early and leaves the total short of 16.
            ++good;
        });
    }
    for (auto& t : agents)
        t.join();
    EXPECT_EQ(good.load(), kAgents);
    const VqTestServerCounters counters = Server().Counters();
    EXPECT_EQ(counters.connectionsAccepted, kAgents);
    // Even numbers take AES and odd ones the legacy form, which is RC4 here, giving 8 of each; the
    // requests come to 16 times 5, or 80.
    EXPECT_EQ(counters.handshakesAes, kAgents / 2);
    EXPECT_EQ(counters.handshakesRc4, kAgents / 2);
    EXPECT_EQ(counters.Requests(10), kAgents * kRounds);
}

class BoundedPolicyServer : public VqPolicyServerTest {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override { config.maxConnections = 2; }
};

TEST_F(BoundedPolicyServer, ConnectionsBeyondTheBoundAreClosedAtOnce)
{
    CVqTestAgentClient first, second, third;
    ASSERT_EQ(ConnectAgent(first), VQ_HANDSHAKE_OK);
    ASSERT_EQ(ConnectAgent(second), VQ_HANDSHAKE_OK);
    // The agent sees the refusal as a failed handshake, and the server counts it under
    // connectionsRefused.
    EXPECT_EQ(ConnectAgent(third), VQ_HANDSHAKE_FAILED);
    EXPECT_EQ(Server().Counters().connectionsRefused, 1);

    // A slot frees up when an agent leaves.
    first.Close();
    // The server notices the close in its own time. Connecting before it has freed the slot could
    // have the third agent refused again.
    ASSERT_TRUE(Server().WaitFor([](const VqTestServerCounters& c) { return c.connectionsEnded == 1; }, 5000));
    EXPECT_EQ(ConnectAgent(third), VQ_HANDSHAKE_OK);
}

TEST_F(VqPolicyServerTest, KnobsChangeSafelyWhileRequestsRun)
{
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (int i = 0; !done; ++i) {
            // Cycles through delays of 0, 1 and 2 ms, enough to vary the timing without nearing
            // the agents' time-out.
            Server().SetReplyDelay(i % 3);
            // Writes the value already in force, so the setter runs alongside handshakes without
            // making one fail.
            Server().SetHandshakeFault(VqTestHandshakeFault::None);
            Server().Policy().SetAction(9, i % 2 == 0 ? VqTestAction::Accept : VqTestAction::Reject);
            Server().Policy().SetMaxMessageSize(CVqTestPolicy::kDefaultMaxMessageSize + i % 7);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> agents;
    std::atomic<int> answered{0};
    for (int a = 0; a < 4; ++a) {
        agents.emplace_back([&] {
            CVqTestAgentClient agent;
            if (ConnectAgent(agent) != VQ_HANDSHAKE_OK)
                return;
            for (int r = 0; r < 20; ++r) {
                VqTestRequest request;
                request.code = 9;
                request.headerVersion = kVqLegacyApiVersion;
                VqTestReply reply;
                // Either code is right, since the action for 9 may flip between sending and
                // answering; what matters is that an answer arrives intact.
                if (agent.Request(request, reply, kReplyTimeoutSeconds) == VqTestExchange::Ok &&
                    (reply.code == VQ_REPLY_ACCEPT || reply.code == VQ_REPLY_REJECT))
                    ++answered;
            }
        });
    }
    for (auto& t : agents)
        t.join();
    // Set only after the agents have finished, so the knobs keep changing for the whole run; the
    // thread must then be joined before its captured locals go away.
    done = true;
    flipper.join();
    // Four agents with 20 requests each; an agent that failed to connect would take 20 off the
    // total.
    EXPECT_EQ(answered.load(), 80);
}

TEST_F(VqPolicyServerTest, StopEndsOpenConnectionsWithoutHanging)
{
    // Connections in every state: idle after the handshake, waiting on a
    // delayed reply, and never handshaken.
    CVqTestAgentClient idle[4];
    for (auto& agent : idle)
        ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);

    // A minute is longer than the agent's 30-second time-out, so no reply can arrive by itself
    // during the test. The handshake that follows still succeeds, because the delay holds back
    // replies to requests only.
    Server().SetReplyDelay(60000);
    CVqTestAgentClient waiting;
    ASSERT_EQ(ConnectAgent(waiting), VQ_HANDSHAKE_OK);
    auto reply = std::async(std::launch::async, [&] {
        VqTestReply r;
        return waiting.Request(EchoRequest(0, 0), r, 30);
    });

    // Switched on last, as the five earlier agents need their handshakes completed.
    Server().SetNeverHandshake(true);
    CVqTestAgentClient silent;
    ASSERT_EQ(silent.Connect(Port()), 0);
    // Four idle agents, one waiting and one silent make 6 connections. Waiting for the request as
    // well ensures that Stop meets a reply being held back and not a request still on its way.
    ASSERT_TRUE(Server().WaitFor([](const VqTestServerCounters& c) {
        return c.connectionsAccepted == 6 && c.Requests(10) == 1;
    }, 5000));

    Server().Stop();
    // Checked without a wait, so the connections must be gone by the time Stop returns.
    EXPECT_EQ(Server().OpenConnections(), 0);
    // Five seconds is well under the agent's own 30-second time-out, so finishing in time means
    // that Stop ended the exchange.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(reply.get(), VqTestExchange::Ok);
    for (auto& agent : idle) {
        VqTestReply r;
        EXPECT_NE(agent.Request(EchoRequest(1, 1), r, 5), VqTestExchange::Ok);
    }
}
