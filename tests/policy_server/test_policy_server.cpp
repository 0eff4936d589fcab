// The test policy server against the library's agent side: handshakes,
// secret rotation, the size query, the policy and every fault knob, each
// observed from the agent's end of the connection.

#include <cerrno>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "VqAgentTliIO.h"
#include "VqFips140Mode.h"
#include "VqTliBuffer.h"
#include "VqTestHandshake.h"
#include "VqPolicyServerFixture.h"

namespace {

// Runs a test policy server and drives it with agent clients over loopback connections, checking
// both what the agent receives and what the server counted. A test sets policy or fault knobs on
// the server, connects and handshakes an agent, sends requests, then reads the counters.
// Parameterized fixtures repeat one scenario across cipher forms, secrets, close modes and
// handshake faults. Because the two ends run independently, a counter that may lag behind what the
// agent has already seen is waited for before it is compared.
const int kReplyTimeoutSeconds = 5;

// Fills in the legacy header version whatever the handshake was; the size query test overwrites
// it. The attributes are taken by value and moved, so a caller can pass a braced list or keep its
// own copy for comparing with the reply.
VqTestRequest MakeRequest(int code, std::vector<VqTestRequestAttr> attrs = {})
{
    VqTestRequest request;
    request.code = code;
    request.headerVersion = kVqLegacyApiVersion;
    request.attrs = std::move(attrs);
    return request;
}

// Waits until the predicate holds for the server's counters, and returns false if the wait runs
// out. The agent can see a reply or a failure before the server has counted it, so comparing at
// once could fail on timing alone.
bool CountersReach(CVqTestPolicyServer& server,
                   const std::function<bool(const VqTestServerCounters&)>& done)
{
    return server.WaitFor(done, 5000);
}

} // namespace

// --- handshake forms ---------------------------------------------------------

struct HandshakeCase {
    // Also becomes the suffix of the test's name, so it must be unique within the suite and use
    // only letters, digits and underscores.
    const char* name;
    int fipsMode;
    // Not a server setting: the agent announces it in the handshake, and the server later reports
    // it as lastAgentVersion.
    unsigned long apiVersion;
    // Selects RC2 instead of RC4, and matters only when the handshake ends up in the legacy form;
    // the AesUnderMigrate case sets it and still expects AES.
    bool legacyRc2;
    VqTestCipherForm expected;
};

// Parameters print by name in test listings.
template <typename Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out)
{
    // The trailing decltype names c.name, so this overload drops out for types without such a
    // member, and its last operand makes the return type std::ostream&. Sitting in the global
    // namespace beside the case structs lets argument-dependent lookup find it from inside the
    // test library.
    return out << c.name;
}

class PolicyServerHandshake : public VqPolicyServerTest,
                              public ::testing::WithParamInterface<HandshakeCase> {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override
    {
        // Only the server's half of the case is set here; the API version travels with
        // ConnectAgent.
        config.fipsMode = GetParam().fipsMode;
        config.legacyRc2 = GetParam().legacyRc2;
    }
};

TEST_P(PolicyServerHandshake, AgreesOnTheCipherAndCarriesRequests)
{
    const HandshakeCase& c = GetParam();
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent, 0, c.apiVersion), VQ_HANDSHAKE_OK);

    // A request round trip proves both ends keyed the same cipher.
    long size = 0;
    ASSERT_EQ(agent.QueryMaxMessageSize(size, kReplyTimeoutSeconds), VqTestExchange::Ok);
    EXPECT_EQ(size, CVqTestPolicy::kDefaultMaxMessageSize);

    // Read without a wait because the answered size query already required a completed handshake
    // on the server's side.
    const VqTestServerCounters counters = Server().Counters();
    EXPECT_EQ(counters.Handshakes(), 1);
    // All three cipher counters are compared, so a handshake counted under the wrong form or under
    // two forms fails. LegacyRc2, for instance, needs 0, 1 and 0.
    EXPECT_EQ(counters.handshakesAes, c.expected == VqTestCipherForm::Aes ? 1 : 0);
    EXPECT_EQ(counters.handshakesRc2, c.expected == VqTestCipherForm::Rc2 ? 1 : 0);
    EXPECT_EQ(counters.handshakesRc4, c.expected == VqTestCipherForm::Rc4 ? 1 : 0);
    EXPECT_EQ(counters.lastHandshakeResult, VQ_RESPONDER_ACCEPTED);
    EXPECT_EQ(counters.lastAgentVersion, c.apiVersion);
}

// In compat mode the agent's version decides between the legacy form and AES. In migrate mode AES
// is used even though the agent announces the legacy version and RC2 is switched on.
INSTANTIATE_TEST_SUITE_P(
    Forms, PolicyServerHandshake,
    ::testing::Values(
        HandshakeCase{"LegacyRc4", FIPS140_COMPAT, kVqLegacyApiVersion, false, VqTestCipherForm::Rc4},
        HandshakeCase{"LegacyRc2", FIPS140_COMPAT, kVqLegacyApiVersion, true, VqTestCipherForm::Rc2},
        HandshakeCase{"AesByVersion", FIPS140_COMPAT, kVqAesApiVersion, false, VqTestCipherForm::Aes},
        HandshakeCase{"AesUnderMigrate", FIPS140_MIGRATE, kVqLegacyApiVersion, true,
                      VqTestCipherForm::Aes},
        HandshakeCase{"AesUnderOnly", FIPS140_ONLY, kVqAesApiVersion, false, VqTestCipherForm::Aes}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

// --- secrets -------------------------------------------------------------------

class PolicyServerRotation : public VqPolicyServerTest,
                             public ::testing::WithParamInterface<unsigned long> {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override
    {
        // The order is current secret, previous secret, then the time that is handed to an agent
        // still using the previous one.
        config.secrets.Set(kVqFixtureAgent, "NEW-secret", "OLD-secret", 1234567);
    }
};

TEST_P(PolicyServerRotation, AnAgentWithThePreviousSecretReceivesTheCurrentOne)
{
    CVqTestAgentClient old;
    ASSERT_EQ(old.Connect(Port()), 0);
    // Authenticating with the previous secret gives its own result code, not a failure, and the
    // new secret and its time arrive within the same handshake.
    ASSERT_EQ(old.Handshake("TestAgent", "OLD-secret", GetParam()), VQ_HANDSHAKE_NEW_SECRET);
    EXPECT_STREQ(old.NewSecret(), "NEW-secret");
    EXPECT_EQ(old.NewSecretTime(), 1234567);
    long size = 0;
    // The connection stays usable after the rotation, so the agent need not reconnect before
    // sending requests.
    EXPECT_EQ(old.QueryMaxMessageSize(size, kReplyTimeoutSeconds), VqTestExchange::Ok);

    CVqTestAgentClient current;
    ASSERT_EQ(current.Connect(Port()), 0);
    EXPECT_EQ(current.Handshake(kVqFixtureAgent, "NEW-secret", GetParam()), VQ_HANDSHAKE_OK);

    // Handshakes() includes the one made with the previous secret, so both agents together give 2,
    // of which handshakesWithPrevious accounts for 1.
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.Handshakes() == 2; }));
    EXPECT_EQ(Server().Counters().handshakesWithPrevious, 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, PolicyServerRotation,
                         ::testing::Values(kVqLegacyApiVersion, kVqAesApiVersion),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                             return std::string(info.param == kVqAesApiVersion ? "Aes" : "Legacy");
                         });

TEST_F(VqPolicyServerTest, WrongSecretOrUnknownAgentFailsTheHandshake)
{
    CVqTestAgentClient wrong;
    EXPECT_EQ(ConnectAgentToPort(wrong, Port(), kVqLegacyApiVersion, "not-it"),
              VQ_HANDSHAKE_FAILED);
    // The agent's failed handshake does not prove that the server has recorded its side yet;
    // lastHandshakeResult is read only once the failure has been counted.
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.handshakeFailures == 1; }));
    EXPECT_EQ(Server().Counters().lastHandshakeResult, VQ_RESPONDER_NOT_AUTHENTICATED);

    CVqTestAgentClient stranger;
    ASSERT_EQ(stranger.Connect(Port()), 0);
    // The secret is the valid one, so only the unknown name can cause this failure. The agent gets
    // the same code as for a wrong secret, and the difference shows only in the server's
    // lastHandshakeResult.
    EXPECT_EQ(stranger.Handshake("someone-else", kVqFixtureSecret, kVqAesApiVersion), VQ_HANDSHAKE_FAILED);
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.handshakeFailures == 2; }));
    EXPECT_EQ(Server().Counters().lastHandshakeResult, VQ_RESPONDER_NO_SECRET);
    EXPECT_EQ(Server().Counters().Handshakes(), 0);
}

TEST_F(VqPolicyServerTest, SecretsAddedWhileRunningAreUsed)
{
    // The server is already running here, so the handshake below succeeds only if secrets are
    // looked up at the time of the handshake.
    ASSERT_TRUE(Server().Secrets().Set("late-agent", "late-secret", "", 0));
    CVqTestAgentClient agent;
    ASSERT_EQ(agent.Connect(Port()), 0);
    EXPECT_EQ(agent.Handshake("late-agent", "late-secret", kVqAesApiVersion), VQ_HANDSHAKE_OK);
}

// --- the size query and the policy -----------------------------------------------

TEST_F(VqPolicyServerTest, SizeQueryAnswersTheConfiguredSizeAsTheAgentReadsIt)
{
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    // The size changes between requests on one open connection, so each answer must come from the
    // policy's current value and not from one stored at connect time.
    for (long configured : {32784L, 1048576L, 2097152000L}) {
        Server().Policy().SetMaxMessageSize(configured);
        VqTestRequest query = MakeRequest(VQ_REQ_MAX_MESSAGE_SIZE);
        // The size query carries its own header version, and the reply is expected to repeat it in
        // place of the legacy one.
        query.headerVersion = VQ_SIZE_QUERY_HEADER_VERSION;
        VqTestReply reply;
        ASSERT_EQ(agent.Request(query, reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
        EXPECT_EQ(reply.code, VQ_REPLY_ACCEPT);
        EXPECT_EQ(reply.headerVersion, static_cast<uint32_t>(VQ_SIZE_QUERY_HEADER_VERSION));
        ASSERT_EQ(reply.attrs.size(), 1u);
        // Eight bytes the agent copies unchanged into its 64-bit size.
        ASSERT_EQ(reply.attrs[0].value.size(), 8u);
        EXPECT_EQ(VqTestReadSizeQueryValue(reply.attrs[0].value), configured);
    }
    EXPECT_EQ(Server().Counters().Requests(VQ_REQ_MAX_MESSAGE_SIZE), 3);
}

TEST_F(VqPolicyServerTest, PolicyAcceptsRejectsAndEchoesPerCode)
{
    Server().Policy().SetAction(9, VqTestAction::Reject);
    Server().Policy().SetAction(10, VqTestAction::Echo);
    VqTestReplyAttr realm;
    realm.id = 204;
    realm.number2 = 7;
    realm.text = "realm-text";
    realm.value = "realm-1";
    // Attaches the attribute to code 1 without setting an action for that code; the reply is still
    // an accept.
    Server().Policy().SetReplyAttributes(1, {realm});

    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    // The length 3 is given explicitly because building the string from the literal alone would
    // stop at the NUL. Together with the empty value for 134 it checks that values travel by
    // length and not as C strings.
    const std::vector<VqTestRequestAttr> attrs = {{200, "testagent"}, {201, std::string("a\0b", 3)}, {134, ""}};

    // One row per route through the policy: 9 is rejected without attributes, 10 returns the three
    // that were sent, 1 returns the single configured one, and 22, for which nothing was set, is
    // accepted with none.
    struct Case {
        int code;
        int replyCode;
        size_t replyAttrs;
    } cases[] = {{9, VQ_REPLY_REJECT, 0}, {10, VQ_REPLY_ACCEPT, 3}, {1, VQ_REPLY_ACCEPT, 1},
                 {22, VQ_REPLY_ACCEPT, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        VqTestReply reply;
        ASSERT_EQ(agent.Request(MakeRequest(c.code, attrs), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
        EXPECT_EQ(reply.code, c.replyCode);
        EXPECT_EQ(reply.headerVersion, static_cast<uint32_t>(kVqLegacyApiVersion));
        // Must stop the test on a mismatch, since the checks below index into the reply's
        // attributes.
        ASSERT_EQ(reply.attrs.size(), c.replyAttrs);
        // The echo has to keep order, ids and bytes, so it is compared position by position with
        // the request.
        if (c.code == 10) {
            for (size_t i = 0; i < attrs.size(); ++i) {
                EXPECT_EQ(reply.attrs[i].id, attrs[i].id);
                EXPECT_EQ(reply.attrs[i].value, attrs[i].value);
            }
        }
        if (c.code == 1) {
            EXPECT_EQ(reply.attrs[0].id, 204);
            EXPECT_EQ(reply.attrs[0].number2, 7);
            EXPECT_EQ(reply.attrs[0].text, "realm-text");
            EXPECT_EQ(reply.attrs[0].value, "realm-1");
        }
    }
    // The agent may hold the fourth reply before the server has counted it as sent.
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.repliesSent == 4; }));
    EXPECT_EQ(Server().Counters().Requests(9), 1);
    EXPECT_EQ(Server().Counters().Requests(10), 1);
}

TEST_F(VqPolicyServerTest, HandlerAnswersItsCodeWithAnyReplyCode)
{
    // The handler captures nothing, so its answer depends on the request alone and it has no
    // shared state to guard.
    Server().Policy().SetHandler(11, [](const VqTestRequest& request) {
        VqTestReply reply;
        reply.code = 5;
        VqTestReplyAttr session;
        session.id = 205;
        // Find returns a null pointer for an absent id, so it is tested before the dereference.
        // Here "sess" comes back as "sess-seen", which shows the handler saw the request's
        // attributes.
        session.value = request.Find(205) != nullptr ? *request.Find(205) + "-seen" : "none";
        reply.attrs.push_back(session);
        return reply;
    });
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent, 0, kVqAesApiVersion), VQ_HANDSHAKE_OK);
    VqTestReply reply;
    ASSERT_EQ(agent.Request(MakeRequest(11, {{205, "sess"}}), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
    EXPECT_EQ(reply.code, 5);
    ASSERT_NE(reply.Find(205), nullptr);
    EXPECT_EQ(reply.Find(205)->value, "sess-seen");
}

TEST_F(VqPolicyServerTest, RequestAboveTheMaximumMessageSizeEndsTheConnection)
{
    Server().Policy().SetMaxMessageSize(CVqTestPolicy::kMinMaxMessageSize);
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    VqTestReply reply;
    // The value alone is as long as the whole permitted message, so the header and attribute
    // framing push the message over the limit.
    const std::string big(CVqTestPolicy::kMinMaxMessageSize, 'x');
    // The server stops reading at the length: the agent sees the end of the
    // connection, or its reset when unread bytes were left behind.
    const VqTestExchange result = agent.Request(MakeRequest(9, {{201, big}}), reply, kReplyTimeoutSeconds);
    EXPECT_TRUE(result == VqTestExchange::Closed || result == VqTestExchange::Error) << VqTestExchangeName(result);
    // The oversized message is turned away before it counts as a request, so it never reaches the
    // policy for code 9.
    EXPECT_EQ(Server().Counters().Requests(9), 0);
}

// --- fault knobs -------------------------------------------------------------------

TEST_F(VqPolicyServerTest, DelayHoldsEachReplyBack)
{
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    // Set after the handshake and applied to the connection that is already open. The unit is
    // milliseconds, as the comparison below relies on.
    Server().SetReplyDelay(300);
    VqTestReply reply;
    // Taken before the request is sent, so the measured time includes the full delay; the steady
    // clock is unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.Request(MakeRequest(9), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // A delay past the agent's receive time-out is a time-out there.
    Server().SetReplyDelay(2500);
    // The agent waits one second against a delay of two and a half, so its time-out comes first.
    EXPECT_EQ(agent.Request(MakeRequest(9), reply, 1), VqTestExchange::TimedOut);
}

TEST_F(VqPolicyServerTest, DroppedRepliesAreReceiveTimeOuts)
{
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    Server().SetDropReplies(true);
    VqTestReply reply;
    // One second keeps the test short, as this wait is certain to run its full length.
    EXPECT_EQ(agent.Request(MakeRequest(9), reply, 1), VqTestExchange::TimedOut);
    // A dropped reply still belongs to a request that was read and counted; only the sending is
    // left out.
    EXPECT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) {
        return c.repliesDropped == 1 && c.Requests(9) == 1;
    }));

    // Switched off while running: the next request is answered.
    Server().SetDropReplies(false);
    // Uses the same connection, so dropping a reply must leave both the connection and its cipher
    // state usable.
    EXPECT_EQ(agent.Request(MakeRequest(9), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
}

struct CloseCase {
    const char* name;
    VqTestCloseMode mode;
};

class PolicyServerCloseAfter : public VqPolicyServerTest,
                               public ::testing::WithParamInterface<CloseCase> {
};

TEST_P(PolicyServerCloseAfter, EndsTheConnectionAfterNRequests)
{
    // Set before connecting so that both requests count towards the limit. The two replies are
    // still delivered, and the connection ends after the second.
    Server().SetCloseAfterRequests(2, GetParam().mode);
    CVqTestAgentClient agent;
    ASSERT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
    VqTestReply reply;
    ASSERT_EQ(agent.Request(MakeRequest(9), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
    ASSERT_EQ(agent.Request(MakeRequest(9), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
    // The server must have ended the connection before the agent reads, so that the receive below
    // meets the end itself.
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.connectionsEndedByFault == 1; }));

    // Without sending more, the agent reads an orderly end or a reset.
    int socket = agent.Socket();
    CVqTliBuffer rest(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
    // Takes the socket by address, so a local copy is passed and the agent's own handle is left
    // unchanged.
    const int received = VqAgentTli_TCPReceiveBuf(&socket, &rest, kReplyTimeoutSeconds);
    if (GetParam().mode == VqTestCloseMode::Graceful) {
        // An orderly close reads as end of stream, while a reset reads as an error with
        // ECONNRESET. The error code is fetched directly after the receive, before another call
        // can replace it.
        EXPECT_EQ(received, VQ_TLI_RECV_CLOSED);
    } else {
        EXPECT_EQ(received, VQ_TLI_RECV_ERROR);
        EXPECT_EQ(VqAgentTli_GetLastError(), ECONNRESET);
    }
    EXPECT_NE(agent.Request(MakeRequest(9), reply, kReplyTimeoutSeconds), VqTestExchange::Ok);
    EXPECT_EQ(Server().Counters().repliesSent, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, PolicyServerCloseAfter,
                         ::testing::Values(CloseCase{"Graceful", VqTestCloseMode::Graceful},
                                           CloseCase{"Reset", VqTestCloseMode::Reset}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(VqPolicyServerTest, NeverHandshakeLeavesTheAgentWaitingUntilTheServerGoes)
{
    Server().SetNeverHandshake(true);
    CVqTestAgentClient agent;
    ASSERT_EQ(agent.Connect(Port()), 0);
    // The handshake blocks until the server goes away, so it runs on another thread. The agent is
    // declared before the future and so outlives it: a future from std::async waits for its task
    // when destroyed.
    auto handshake = std::async(std::launch::async, [&] {
        return agent.Handshake(kVqFixtureAgent, kVqFixtureSecret, kVqLegacyApiVersion);
    });
    // Still pending after 300 ms means that the agent is really waiting. The counters then show a
    // connection that was accepted but not handshaken.
    EXPECT_EQ(handshake.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(Server().Counters().connectionsAccepted, 1);
    EXPECT_EQ(Server().Counters().Handshakes(), 0);

    Server().Stop();
    // Bounded wait first, because get() would block without limit if Stop failed to release the
    // agent.
    ASSERT_EQ(handshake.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(handshake.get(), VQ_HANDSHAKE_FAILED);
}

struct HandshakeFaultCase {
    const char* name;
    VqTestHandshakeFault fault;
    // The lastHandshakeResult expected on the server. The agent's result is the same for all three
    // faults, so this is where they can differ.
    int responderResult;
};

class PolicyServerHandshakeFault : public VqPolicyServerTest,
                                   public ::testing::WithParamInterface<HandshakeFaultCase> {
};

TEST_P(PolicyServerHandshakeFault, AgentSeesAFailedHandshake)
{
    Server().SetHandshakeFault(GetParam().fault);
    CVqTestAgentClient agent;
    EXPECT_EQ(ConnectAgent(agent, 0, kVqAesApiVersion), VQ_HANDSHAKE_FAILED);
    ASSERT_TRUE(CountersReach(Server(), [](const VqTestServerCounters& c) { return c.handshakeFailures == 1; }));
    EXPECT_EQ(Server().Counters().lastHandshakeResult, GetParam().responderResult);

    // Clearing the fault on the running server and connecting a fresh agent shows that the failed
    // handshake left nothing behind.
    Server().SetHandshakeFault(VqTestHandshakeFault::None);
    CVqTestAgentClient next;
    EXPECT_EQ(ConnectAgent(next, 0, kVqAesApiVersion), VQ_HANDSHAKE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PolicyServerHandshakeFault,
    ::testing::Values(HandshakeFaultCase{"CloseAfterHello", VqTestHandshakeFault::CloseAfterHello, 0},
                      HandshakeFaultCase{"BadReply", VqTestHandshakeFault::BadReply, 0},
                      HandshakeFaultCase{"UnknownAgent", VqTestHandshakeFault::UnknownAgent,
                                         VQ_RESPONDER_NO_SECRET}),
    [](const ::testing::TestParamInfo<HandshakeFaultCase>& info) { return std::string(info.param.name); });

TEST_F(VqPolicyServerTest, RefusedConnectsAndListeningAgainOnTheSamePort)
{
    // Saved first, because the listener is closed below and must later come back on this number.
    const unsigned short port = Port();
    ASSERT_TRUE(Server().SetRefuseMode(VqTestRefuseMode::CloseListener));
    CVqTestAgentClient agent;
    // Connect returns 0 or an errno value. With the listener closed the refusal comes from the
    // system's TCP stack, so the server does not count it.
    EXPECT_EQ(agent.Connect(port), ECONNREFUSED);

    ASSERT_TRUE(Server().SetRefuseMode(VqTestRefuseMode::AcceptAndClose));
    // Here the TCP connection is accepted and then closed, so the agent fails in the handshake.
    // The count of exactly 1 confirms that the earlier refused connect was not included.
    EXPECT_EQ(ConnectAgentToPort(agent, port), VQ_HANDSHAKE_FAILED);
    EXPECT_EQ(Server().Counters().connectionsRefused, 1);

    ASSERT_TRUE(Server().SetRefuseMode(VqTestRefuseMode::None));
    EXPECT_EQ(Server().Port(), port);
    EXPECT_EQ(ConnectAgentToPort(agent, port), VQ_HANDSHAKE_OK);
}

TEST_F(VqPolicyServerTest, RestartComesBackOnTheSamePort)
{
    const unsigned short port = Port();
    Server().Stop();
    EXPECT_FALSE(Server().Running());
    CVqTestAgentClient agent;
    EXPECT_EQ(agent.Connect(port), ECONNREFUSED);

    std::string error;
    // Starting the same object again must reuse the port it had, since an agent configured with
    // that number has to find it after a restart.
    ASSERT_TRUE(Server().Start(error)) << error;
    EXPECT_EQ(Server().Port(), port);
    EXPECT_EQ(ConnectAgent(agent), VQ_HANDSHAKE_OK);
}

// --- the fixture ladder -------------------------------------------------------------

TEST_F(VqNoPolicyServerTest, NothingListensOnTheUnusedPort)
{
    CVqTestAgentClient agent;
    EXPECT_EQ(agent.Connect(UnusedLoopbackPort()), ECONNREFUSED);
}

class TwoPolicyServers : public VqPolicyServersTest<2> {
protected:
    void ConfigureServer(int index, VqTestServerConfig& config) override
    {
        // Gives the servers 40000 and 40001, so an answer from the wrong server shows up as a
        // wrong size.
        config.maxMessageSize = 40000 + index;
    }
};

TEST_F(TwoPolicyServers, EachServerHasItsOwnPortAndSettings)
{
    ASSERT_NE(Port(0), Port(1));
    for (int i = 0; i < 2; ++i) {
        CVqTestAgentClient agent;
        ASSERT_EQ(ConnectAgent(agent, i), VQ_HANDSHAKE_OK);
        long size = 0;
        ASSERT_EQ(agent.QueryMaxMessageSize(size, kReplyTimeoutSeconds), VqTestExchange::Ok);
        EXPECT_EQ(size, 40000 + i);
        // Each agent is handshaken with one server only, so a count of 1 on each shows that the
        // counters are not shared.
        EXPECT_EQ(Server(i).Counters().Handshakes(), 1);
    }
}
