// The server handle: settings, state, secret, address resolution and
// rotation, connects, handshakes with the size query, handed-out secrets
// and the recovery of timed-out connections, against the test policy
// server and plain loopback sockets.

#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqConfigFileManager.h"
#include "VqServerHandleTesting.h"
#include "VqTempDir.h"
#include "VqTextPattern.h"
#include "VqTickClock.h"
#include "VqTraceCapture.h"

namespace {

bool HasMessage(const VqTraceCapture& capture, const std::string& message)
{
    // Compares whole messages, so a caller must give the complete text and not a part of it.
    std::vector<std::string> messages = capture.RecordMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

/* A socket listening on a free loopback port, closed at the end. */
struct LoopbackListener {
    int fd = -1;
    unsigned short port = 0;

    LoopbackListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes the system pick a free one;
        // getsockname then reads it back.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // If one of the calls fails, port stays 0. Nothing ever accepts here: the system completes
        // connects from the backlog, which is enough for a test that only needs a connected
        // socket.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }
};

/* What the peer of a closed socket reads: 0 at the end of the stream,
   -errno on an error. */
int PeerRead(int fd)
{
    char byte;
    // Blocks until there is data, an error or the end of the stream, so a peer that is still open
    // and silent would hold the test up here.
    ssize_t n = ::recv(fd, &byte, 1, 0);
    return n < 0 ? -errno : static_cast<int>(n);
}

} // namespace

// --- settings ----------------------------------------------------------------

struct InvalidSettings {
    const char* name;
    const char* host;
    int port;
    const char* agent;
    // Tells whether Init is given a secret buffer or null; the manager is null in every case.
    bool secret;
    int maxConnections, minConnections, connectionStep, requestTimeout;
};

// GoogleTest finds this overload by the argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const InvalidSettings& c, std::ostream* out) { *out << c.name; }

class ServerHandleInit : public ::testing::TestWithParam<InvalidSettings> {};

TEST_P(ServerHandleInit, RejectsInvalidSettingsAndChangesNothing)
{
    const InvalidSettings& c = GetParam();
    CVqServerHandle server;
    // A copy, because Init takes the host as a writable char pointer.
    std::string host = c.host;
    char secret[256] = "masked";
    EXPECT_EQ(server.Init(&host[0], c.port, c.agent, c.secret ? secret : nullptr, nullptr,
                          c.maxConnections, c.minConnections, c.connectionStep, c.requestTimeout,
                          0x600, 0, -1, false, 0),
              1);
    // A refused Init must leave the handle as it was constructed: no port, no host and no slots.
    EXPECT_EQ(server.GetPort(), 0);
    EXPECT_EQ(server.GetHost(), nullptr);
    EXPECT_EQ(server.GetMaxConnections(), 0);
}

// Each case spoils one setting and keeps the others valid, so the refusal can have no other cause.
// The two ports lie just outside the range 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerHandleInit,
    ::testing::Values(InvalidSettings{"PortZero", "h", 0, "a", true, 1, 1, 1, 1},
                      InvalidSettings{"Port65536", "h", 65536, "a", true, 1, 1, 1, 1},
                      InvalidSettings{"EmptyHost", "", 80, "a", true, 1, 1, 1, 1},
                      InvalidSettings{"EmptyAgent", "h", 80, "", true, 1, 1, 1, 1},
                      InvalidSettings{"NoSecretNoManager", "h", 80, "a", false, 1, 1, 1, 1},
                      InvalidSettings{"ZeroMaximum", "h", 80, "a", true, 0, 1, 1, 1},
                      InvalidSettings{"ZeroMinimum", "h", 80, "a", true, 1, 0, 1, 1},
                      InvalidSettings{"ZeroStep", "h", 80, "a", true, 1, 1, 0, 1},
                      InvalidSettings{"NegativeTimeout", "h", 80, "a", true, 1, 1, 1, -1}),
    [](const ::testing::TestParamInfo<InvalidSettings>& info) { return info.param.name; });

TEST(ServerHandleSettings, AcceptsAZeroTimeoutOnceAndStartsClean)
{
    CVqServerHandle server;
    EXPECT_EQ(server.GetState(), CVqServerHandle::INIT);
    // The size used until a server reports its own; it is also the floor for a reported one, as
    // the small size test shows.
    EXPECT_EQ(server.GetMaxBufferSize(), 32784);
    EXPECT_EQ(server.GetPreConnectedSocket(), -1);
    EXPECT_FLOAT_EQ(server.GetSmoothing(), 0.99f);

    VqTestServerSettings settings;
    settings.requestTimeout = 0;
    settings.maxConnections = 3;
    settings.minConnections = 5; /* not checked against the maximum */
    ASSERT_EQ(VqInitServerHandle(server, 4711, settings), 0);
    EXPECT_STREQ(server.GetHost(), "127.0.0.1");
    EXPECT_EQ(server.GetPort(), 4711);
    EXPECT_EQ(server.GetMaxConnections(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(server.GetSlot(i), nullptr);
        EXPECT_EQ(server.GetSlot(i)->m_State, CVqConnection::STATE_CN_CLOSED);
        EXPECT_EQ(server.GetSlot(i)->m_Socket, -1);
    }
    // Slots are numbered from 0, so with a maximum of 3 index 3 is the first one outside and gives
    // null.
    EXPECT_EQ(server.GetSlot(3), nullptr);

    /* A second Init would orphan the slots of the first. */
    EXPECT_EQ(VqInitServerHandle(server, 4712), 1);
    EXPECT_EQ(server.GetPort(), 4711);

    CVqServerHandle next;
    // Ids count up by one for each handle constructed. This holds here because no other handle is
    // made between the two.
    EXPECT_EQ(next.GetServerId(), server.GetServerId() + 1);
}

TEST(ServerHandleSettings, KeepsALongAgentNameTerminated)
{
    CVqServerHandle server;
    std::string host = "h";
    std::string agent(300, 'a');
    // The secret is masked with the first 255 characters of the name while Init receives all 300.
    // Unmasking works only if the handle cuts the name to the same 255.
    std::array<char, 256> masked = VqMaskedSecret("s", agent.substr(0, 255).c_str());
    ASSERT_EQ(server.Init(&host[0], 80, agent.c_str(), masked.data(), nullptr, 1, 1, 1, 1, 0x600,
                          0, -1, false, 0),
              0);
    char secret[256];
    ASSERT_TRUE(server.GetSharedSecret(secret));
    EXPECT_STREQ(secret, "s"); /* unmasked with the 255 characters kept */
}

// --- state ----------------------------------------------------------------------

TEST(ServerHandleState, MovesOnlyFromTheGivenStateAndFailedIsFinal)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, 4711), 0);

    // The return value is the state before the call, so a move has succeeded when it equals the
    // from state given.
    EXPECT_EQ(server.StateTransition(CVqServerHandle::INIT, CVqServerHandle::DISABLED),
              CVqServerHandle::INIT);
    EXPECT_EQ(server.StateTransition(CVqServerHandle::DISABLED, CVqServerHandle::ACTIVE),
              CVqServerHandle::DISABLED);
    EXPECT_TRUE(HasMessage(capture, "Server State transition from DISABLED to ACTIVE"));

    /* Not in the from state: nothing changes. */
    EXPECT_EQ(server.StateTransition(CVqServerHandle::INACTIVE, CVqServerHandle::INTER),
              CVqServerHandle::ACTIVE);
    EXPECT_EQ(server.GetState(), CVqServerHandle::ACTIVE);

    /* Leaving ACTIVE resets the running statistics, not the extremes. */
    const long now = GetTicks();
    server.UpdatePerformanceStats(now, 5000);
    // Puts two requests 21 s apart. The check that follows makes sure there is an average at all,
    // so that the zero after leaving ACTIVE proves a reset.
    server.UpdatePerformanceStats(now + 21 * TicksPerSecond(), 5000);
    ASSERT_NE(server.GetPerfStats().avgResponseTicks, 0);
    EXPECT_EQ(server.StateTransition(CVqServerHandle::ACTIVE, CVqServerHandle::INTER),
              CVqServerHandle::ACTIVE);
    CVqServerHandle::PerfStats stats = server.GetPerfStats();
    EXPECT_EQ(stats.avgResponseTicks, 0);
    EXPECT_EQ(stats.throughput, 0);
    EXPECT_EQ(stats.maxThroughput, 0); /* 2 requests in 21 s: 0 per second */

    server.StateTransition(CVqServerHandle::INTER, CVqServerHandle::FAILED);
    // The from state matches this time and the move is still refused: nothing leads out of FAILED.
    EXPECT_EQ(server.StateTransition(CVqServerHandle::FAILED, CVqServerHandle::ACTIVE),
              CVqServerHandle::FAILED);
    EXPECT_EQ(server.GetState(), CVqServerHandle::FAILED);

    /* Server records carry state, host, port and open count. */
    auto records = capture.Records();
    auto it = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.message == "Server State transition from DISABLED to ACTIVE";
    });
    // Has to be fatal, because the lines below dereference the iterator.
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->component, 0x4030000u);
    EXPECT_EQ(it->name, "StateTransition");
    // The record carries the state after the move, ACTIVE, and not the one that was left.
    EXPECT_EQ(it->fields[41], "ACTIVE");
    EXPECT_EQ(it->fields[26], "127.0.0.1");
    EXPECT_EQ(it->fields[27], "4711");
    EXPECT_EQ(it->fields[43], "0");
}

// --- secret ---------------------------------------------------------------------

TEST(ServerHandleSecret, UnmasksTheSecretGivenMasked)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, 4711), 0);
    char secret[256];
    // Filled with 'x' so that the zero check below proves the call wrote all 256 bytes and not
    // just the secret and its terminator.
    memset(secret, 'x', sizeof secret);
    ASSERT_TRUE(server.GetSharedSecret(secret));
    EXPECT_STREQ(secret, kVqFixtureSecret);
    EXPECT_TRUE(std::all_of(secret + strlen(kVqFixtureSecret), secret + 256,
                            [](char c) { return c == 0; }));
    EXPECT_TRUE(HasMessage(capture, "No host file; Use secret in m_SharedSecret"));
}

// --- addresses ------------------------------------------------------------------

TEST(ServerHandleAddress, RotationMovesTheFirstEntryToTheEnd)
{
    // Three nodes linked 0, 1, 2 become 1, 2, 0. Only links are changed, so nodes on the stack
    // will do.
    addrinfo nodes[3] = {};
    nodes[0].ai_next = &nodes[1];
    nodes[1].ai_next = &nodes[2];
    addrinfo* list = &nodes[0];
    CVqServerHandle::RotateAddrInfoList(&list);
    ASSERT_EQ(list, &nodes[1]);
    EXPECT_EQ(nodes[1].ai_next, &nodes[2]);
    EXPECT_EQ(nodes[2].ai_next, &nodes[0]);
    // The moved node must end the list; with its old link kept, a walk over the addresses would go
    // round forever.
    EXPECT_EQ(nodes[0].ai_next, nullptr);

    // With one entry or none there is nothing to rotate, and the head pointer stays as it is.
    addrinfo single = {};
    addrinfo* one = &single;
    CVqServerHandle::RotateAddrInfoList(&one);
    EXPECT_EQ(one, &single);
    addrinfo* none = nullptr;
    CVqServerHandle::RotateAddrInfoList(&none);
    EXPECT_EQ(none, nullptr);
}

TEST(ServerHandleAddress, AnUnresolvableNameFailsAndIsTraced)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    // The top-level domain "invalid" is reserved and does not resolve.
    settings.host = "no-such-policy-server.invalid";
    // Init succeeds even with this name, since the lookup is first made when a connection is
    // wanted.
    ASSERT_EQ(VqInitServerHandle(server, 44442, settings), 0);
    EXPECT_EQ(server.InitConnections(1), 1);
    EXPECT_EQ(server.DNSFlushServerAddress(), 1);
    EXPECT_EQ(server.GetOpenCount(), 0);
    EXPECT_TRUE(HasMessage(capture, "getaddrinfo() failed"));
    EXPECT_TRUE(HasMessage(capture, "Hostname presented is no-such-policy-server.invalid"));

    /* The parallel connect step leaves no socket either. */
    Socket_Set_s entry;
    server_status_t status;
    unsigned maxFd = 0;
    fd_set unused;
    // Has no return value; the caller learns of the failure from the socket of -1 and the
    // socketCreated flag.
    server.CreateSocketConnection(entry, status, maxFd, unused, unused);
    EXPECT_EQ(entry.sock, -1);
    EXPECT_FALSE(status.socketCreated);
}

// --- connects -----------------------------------------------------------------

TEST(ServerHandleConnect, ARefusedAddressIsUnreachableAndARetryMarksTheSlotFailed)
{
    VqTraceCapture capture;
    capture.TraceAll();
    // Listening for a moment yields a port number that was free, and closing the socket leaves a
    // port that refuses connects.
    LoopbackListener probe;
    const unsigned short port = probe.port;
    ::close(probe.fd); /* nothing listens there any more */
    // Gives the probe a descriptor of its own again. Its destructor closes fd once more, and by
    // then the old number could belong to a socket opened by the handle.
    probe.fd = ::socket(AF_INET, SOCK_STREAM, 0);

    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, port), 0);
    // CreateConnection is called directly here, so the address is resolved first; the tests that
    // go through InitConnections do without this step.
    ASSERT_EQ(server.InitializeServerAddress(), 0);
    EXPECT_EQ(server.CreateConnection(false), 11);
    EXPECT_EQ(server.GetOpenCount(), 0);
    EXPECT_EQ(server.GetSlot(0)->m_State, CVqConnection::STATE_CN_CLOSED);
    EXPECT_TRUE(HasMessage(capture, "Connect error while creating connection"));

    /* In retry mode only slots marked pending are reopened. */
    EXPECT_EQ(server.CreateConnection(true), 0);
    EXPECT_EQ(server.GetOpenCount(), 0);

    // Marked by hand to stand for a connection waiting to be reopened. The first retry fails with
    // 11 and turns the mark to failed; the second skips the slot and returns 0.
    server.GetSlot(0)->m_RetryState = CVqConnection::RETRY_CN_PENDING;
    EXPECT_EQ(server.CreateConnection(true), 11);
    EXPECT_EQ(server.GetSlot(0)->m_RetryState, CVqConnection::RETRY_CN_FAILED);
    EXPECT_EQ(server.CreateConnection(true), 0);
    bool skipped = false;
    // Matched by pattern, because the message contains the address of the connection, which
    // differs from run to run.
    for (const std::string& m : capture.RecordMessages())
        skipped = skipped || VqMatchesPattern(m, "Connection '0x*' already failed a retry "
                                                 "connection. Skip it.");
    EXPECT_TRUE(skipped);
    // InitConnections reports an unreachable server as 1, where CreateConnection gives 11.
    EXPECT_EQ(server.InitConnections(1), 1);
}

TEST(ServerHandleConnect, ANegativePreConnectedSocketIsRefusedAndAFullPoolClosesIt)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    ASSERT_EQ(VqInitServerHandle(server, 4711, settings), 0);
    // Passing -1 explicitly is an error and not the same as leaving the argument out, which makes
    // InitConnections open its own sockets.
    EXPECT_EQ(server.InitConnections(1, -1), 1);

    server.GetSlot(0)->Init(); /* the only slot is taken */
    int pair[2];
    // The handle is given one end and the test keeps the other, on which it can see what became of
    // the first.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Returns 0 although no slot could take the socket. Ownership has passed to the handle all the
    // same, so the handle closes it.
    EXPECT_EQ(server.InitConnections(1, pair[0]), 0);
    EXPECT_EQ(PeerRead(pair[1]), 0); /* the handed socket was closed */
    ::close(pair[1]);
    // Gives back the slot that was taken by hand above.
    server.GetSlot(0)->Release();
}

struct KeepAliveCase {
    const char* name;
    const char* value; /* null: unset */
    int expected;
};

void PrintTo(const KeepAliveCase& c, std::ostream* out) { *out << c.name; }

class ServerHandleKeepAlive : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(ServerHandleKeepAlive, IsSwitchedOnOnlyByTheValueOne)
{
    // The variable is set or removed in every case, so neither the surrounding environment nor an
    // earlier case can decide the result.
    if (GetParam().value)
        setenv("VQ_ENABLE_TCP_KEEPALIVE", GetParam().value, 1);
    else
        unsetenv("VQ_ENABLE_TCP_KEEPALIVE");
    LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, listener.port), 0);

    Socket_Set_s entry;
    server_status_t status;
    unsigned maxFd = 0;
    fd_set unused;
    server.CreateSocketConnection(entry, status, maxFd, unused, unused);
    ASSERT_GE(entry.sock, 0);
    EXPECT_TRUE(status.socketCreated);
    EXPECT_TRUE(entry.nonBlocking);
    // maxFd is one more than the highest descriptor, the form in which select takes its first
    // argument.
    EXPECT_EQ(maxFd, static_cast<unsigned>(entry.sock) + 1);
    int on = -1;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(entry.sock, SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
    // Only zero or nonzero is compared, since a system may report an enabled option with a value
    // other than 1.
    EXPECT_EQ(on != 0, GetParam().expected != 0);
    // No slot took this socket over, so the test has to close it.
    CVqConnection::CloseConnection(entry.sock);
}

INSTANTIATE_TEST_SUITE_P(Values, ServerHandleKeepAlive,
                         ::testing::Values(KeepAliveCase{"Unset", nullptr, 0},
                                           KeepAliveCase{"One", "1", 1},
                                           KeepAliveCase{"Two", "2", 0}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& info) {
                             return info.param.name;
                         });

// --- against the test policy server --------------------------------------------

class ServerHandleWithServer : public VqPolicyServerTest {
protected:
    // Copies the fixture's fields into the server configuration. That is why the derived fixtures
    // set their fields first and call the base SetUp afterwards.
    void ConfigureServer(int, VqTestServerConfig& config) override
    {
        config.quiet = true;
        config.maxMessageSize = maxMessageSize;
        config.faults = faults;
        // Without a current secret the configuration keeps the secrets it came with. The number is
        // the time of the secret, which the rotation test later finds in the host file.
        if (!current.empty())
            config.secrets.Set(kVqFixtureAgent, current, previous, 1700000000);
    }

    long maxMessageSize = 65536;
    VqTestFaults faults;
    std::string current, previous;
};

TEST_F(ServerHandleWithServer, OpensHandshakenConnectionsAndLearnsTheSizeLimit)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    // Opens two of the three slots; both are free afterwards, since no request is using them.
    ASSERT_EQ(server.InitConnections(2), 0);
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    EXPECT_EQ(counts.open, 2);
    EXPECT_EQ(counts.free, 2);
    EXPECT_EQ(counts.busy, 0);
    // The server's limit of 65536 has replaced the initial 32784.
    EXPECT_EQ(server.GetMaxBufferSize(), 65536);
    VqTestServerCounters seen = Server().Counters();
    EXPECT_EQ(seen.Handshakes(), 2);
    // One request with code 140 arrives for each connection opened, next to its handshake.
    EXPECT_EQ(seen.Requests(140), 2);
    EXPECT_EQ(server.RetryTimedoutConnections(), 0); /* only free slots */
}

class ServerHandleSmallSize : public ServerHandleWithServer {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which starts from these values. 1000 lies below 32784, so the
        // handle must keep the larger number.
        maxMessageSize = 1000;
        ServerHandleWithServer::SetUp();
    }
};

TEST_F(ServerHandleSmallSize, ASizeBelowTheFloorIsRaisedToIt)
{
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, Port()), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    EXPECT_EQ(server.GetMaxBufferSize(), 32784);
}

TEST_F(ServerHandleWithServer, EnableHandsThePreConnectedSocketToASlotOnce)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    settings.minConnections = 2;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    Socket_Set_s entry;
    server_status_t status;
    unsigned maxFd = 0;
    fd_set unused;
    // Starts a non-blocking connect outside the pool. It has to be checked for completion and
    // switched back to blocking before a slot may use the socket.
    server.CreateSocketConnection(entry, status, maxFd, unused, unused);
    ASSERT_GE(entry.sock, 0);
    ASSERT_EQ(CheckConnectionStatus(&entry, 1, 1), 0);
    server.SetBlockingMode(entry);
    server.SetPreConnectedSocket(entry.sock);

    // The minimum is 2: one slot takes the prepared socket and Enable opens one further connection
    // itself.
    ASSERT_EQ(server.Enable(), 0);
    // Cleared once handed over, so the same descriptor cannot end up in a second slot.
    EXPECT_EQ(server.GetPreConnectedSocket(), -1);
    EXPECT_EQ(server.GetSlot(0)->m_Socket, entry.sock);
    EXPECT_EQ(server.GetPoolCounts().free, 2);
}

class ServerHandleSilent : public ServerHandleWithServer {
protected:
    void SetUp() override
    {
        faults.neverHandshake = true;
        ServerHandleWithServer::SetUp();
    }
};

TEST_F(ServerHandleSilent, AServerThatNeverHandshakesFailsWithinTheRequestTimeout)
{
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, Port()), 0);
    ASSERT_EQ(server.InitializeServerAddress(), 0);
    const auto start = std::chrono::steady_clock::now();
    // The TCP connect succeeds and only the handshake stays unanswered, hence a result of its own
    // and not the 11 of a refused connect.
    EXPECT_EQ(server.CreateConnection(false), VQ_HANDSHAKE_TIMEOUT);
    // A generous upper bound that shows the wait ends at all; it does not measure the timeout
    // exactly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server.GetOpenCount(), 0);
    EXPECT_EQ(server.InitConnections(1), 1);
}

class ServerHandleOtherSecret : public ServerHandleWithServer {
protected:
    void SetUp() override
    {
        // previous stays empty, so the server has no secret in common with the agent.
        current = "a-secret-the-agent-does-not-know";
        ServerHandleWithServer::SetUp();
    }
};

TEST_F(ServerHandleOtherSecret, AWrongSecretIsRefused)
{
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, Port()), 0);
    // The refusal comes through InitConnections as 15, while an unreachable or silent server is
    // reported as 1.
    EXPECT_EQ(server.InitConnections(1), 15);
    EXPECT_EQ(server.GetOpenCount(), 0);
}

class ServerHandleRotation : public ServerHandleWithServer {
protected:
    void SetUp() override
    {
        // The agent still holds the secret that is now the previous one. The server accepts it and
        // hands out the current one during the handshake.
        current = "the-renewed-secret";
        previous = kVqFixtureSecret;
        ServerHandleWithServer::SetUp();
    }
};

TEST_F(ServerHandleRotation, AHandedOutSecretWithoutAHostFileIsRefused)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, Port()), 0);
    // The handshake itself would work with the previous secret, but without a manager the new one
    // cannot be kept, so the connection is given up.
    EXPECT_EQ(server.InitConnections(1), 15);
    EXPECT_EQ(server.GetOpenCount(), 0);
    EXPECT_TRUE(HasMessage(capture, "Got a new shared secret."));
    EXPECT_TRUE(HasMessage(capture, "Unable to update shared secret."));
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 0x400C009u);
    EXPECT_EQ(messages[0].prologCode, 0x4000009u);
    EXPECT_EQ(messages[0].prologSource, "VqClient");
    /* The handed-out secret never reaches a trace. */
    for (const auto& record : capture.Records())
        EXPECT_EQ(record.message.find("the-renewed-secret"), std::string::npos);
}

TEST_F(ServerHandleRotation, AHandedOutSecretIsKeptThroughTheHostFile)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    {
        // The inner scope closes the stream, so the file is completely written before the manager
        // opens it.
        std::ofstream out(path);
        out << "# agent host\nsharedsecret=\"" << kVqFixtureSecret
            << "\"\nsharedsecrettime=\"100\"\n";
    }
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    char secret[256];
    long time = 0;
    ASSERT_TRUE(manager->GetSharedSecret(secret, time));

    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.manager = manager;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    // The first handshake was still proven with the old secret; the new one came in with it.
    EXPECT_EQ(Server().Counters().handshakesWithPrevious, 1);

    // The new secret and its time are in memory first. The file follows only with the explicit
    // update below, until which the manager reports that it is due.
    ASSERT_TRUE(manager->GetSharedSecretFromMemory(secret, time));
    EXPECT_STREQ(secret, "the-renewed-secret");
    EXPECT_EQ(time, 1700000000);
    ASSERT_TRUE(manager->ConfigFileNeedsUpdate());
    bool written = false;
    // The return value tells whether the call succeeded, written whether the file was really
    // changed.
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    const std::string text = VqTempDir::read(path);
    EXPECT_EQ(text.find("the-renewed-secret"), std::string::npos); /* stored protected */
    EXPECT_NE(text.find("sharedsecrettime=\"1700000000\""), std::string::npos);

    /* The next connection proves the renewed secret. */
    ASSERT_EQ(server.CreateConnection(false), 0);
    // Two handshakes in all and still just one with the previous secret, so the second connection
    // used the renewed one.
    VqTestServerCounters seen = Server().Counters();
    EXPECT_EQ(seen.Handshakes(), 2);
    EXPECT_EQ(seen.handshakesWithPrevious, 1);
    memset(secret, 0, sizeof secret);
}

// --- timed-out connections ------------------------------------------------------

TEST_F(ServerHandleWithServer, ATimedOutSlotWaitsForItsReplyAndIsGivenUpAfterAMinute)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    // A single slot makes sure that the request and the recovery both deal with slot 0.
    settings.maxConnections = 1;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    // Switched on only after InitConnections, so the connection opens normally and just the reply
    // to the request is missing.
    Server().SetDropReplies(true);

    VqTestRequestPacket request;
    // The result 2 reports the timeout. The slot is kept and not closed, because its reply may
    // still arrive on the socket.
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 2);
    CVqConnection* slot = server.GetSlot(0);
    EXPECT_EQ(slot->m_State, CVqConnection::STATE_CN_TIMEDOUT);
    EXPECT_EQ(slot->m_RequestStart, 0);
    EXPECT_EQ(server.RetryTimedoutConnections(), 13); /* still owed */
    EXPECT_EQ(slot->m_State, CVqConnection::STATE_CN_TIMEDOUT);

    // Moves the moment of the timeout 61 s into the past, just over the limit of a minute, so the
    // test need not wait.
    slot->m_TimedOutAt -= 61 * TicksPerSecond();
    // The result changes from 13, still waiting, to 11, and the slot is closed and no longer
    // counted as open.
    EXPECT_EQ(server.RetryTimedoutConnections(), 11);
    EXPECT_EQ(slot->m_State, CVqConnection::STATE_CN_CLOSED);
    EXPECT_EQ(server.GetOpenCount(), 0);
}

TEST_F(ServerHandleWithServer, ALateReplyRevivesTheSlotWithoutASample)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);
    const long before = server.GetPerfStats().avgResponseTicks;
    // 1500 ms is longer than the request timeout used here, so the request fails first and its
    // reply comes afterwards.
    Server().SetReplyDelay(1500);

    VqTestRequestPacket request;
    ASSERT_EQ(server.ProcessRequest(request, nullptr), 2);
    // Waits for two replies, because opening the connection already took one; the second is the
    // late one.
    ASSERT_TRUE(Server().WaitFor([](const VqTestServerCounters& c) { return c.repliesSent >= 2; },
                                 5000));
    int result = 13;
    // A reply that was sent need not have arrived yet. Only 13 is tried again, up to 50 times with
    // pauses of 20 ms, about a second in all.
    for (int i = 0; i < 50 && result == 13; ++i) {
        result = server.RetryTimedoutConnections();
        if (result == 13)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server.GetSlot(0)->m_State, CVqConnection::STATE_CN_FREE);
    /* The drained reply is no measurement of anything. */
    EXPECT_EQ(server.GetPerfStats().avgResponseTicks, before);

    Server().SetReplyDelay(0);
    VqTestRequestPacket again;
    // The slot is usable again, and this request gets its own reply and not the remains of the
    // late one.
    EXPECT_EQ(server.ProcessRequest(again, nullptr), 0);
    EXPECT_EQ(again.ReplyCode(), 2);
}
