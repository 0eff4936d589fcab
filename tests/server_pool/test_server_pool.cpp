// The server pool: hand-out and hand-back, the request path with its
// retries against a server that never answers, resets, closes or cuts a
// reply short, idle pruning, and the response-time statistics with their
// printed and traced forms.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VqHostilePeer.h"
#include "VqServerHandleTesting.h"
#include "VqTickClock.h"
#include "VqTextPattern.h"
#include "VqTraceCapture.h"

namespace {

// Compares whole messages, so a text that differs in one character counts as absent. Checks that
// expect a message to be missing rest on this exact wording and pass unnoticed if the text
// changes. Messages with a varying part, such as a pointer, are matched by pattern or prefix in
// the tests themselves.
bool HasMessage(const VqTraceCapture& capture, const std::string& message)
{
    std::vector<std::string> messages = capture.RecordMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// The derived fixtures choose a server's misbehaviour through the faults member. They must fill it
// before calling ServerPool::SetUp, because ConfigureServer copies it into the configuration and
// later changes to the member do not reach that copy.
class ServerPool : public VqPolicyServerTest {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override
    {
        config.quiet = true;
        config.faults = faults;
    }

    // Opens fewer connections than settings.maxConnections when a test needs a pool that can still
    // grow. The ASSERT macros need a void function, and a failed one leaves this helper while the
    // calling test runs on.
    void OpenServer(CVqServerHandle& server, int open, VqTestServerSettings settings = {})
    {
        ASSERT_EQ(VqInitServerHandle(server, Port(), settings), 0);
        ASSERT_EQ(server.InitConnections(open), 0);
    }

    VqTestFaults faults;
};

} // namespace

// --- requests --------------------------------------------------------------------

TEST_F(ServerPool, RequestsReuseOnePooledConnection)
{
    CVqServerHandle server;
    ASSERT_EQ(VqInitServerHandle(server, Port()), 0);
    // Prepares the address without opening a connection, so the pool starts empty and the single
    // handshake counted below belongs to the first request.
    ASSERT_EQ(server.InitializeServerAddress(), 0);
    Server().Policy().SetAction(7, VqTestAction::Reject);

    for (int code : {1, 7, 1}) {
        VqTestRequestPacket request(code);
        ASSERT_EQ(server.ProcessRequest(request, nullptr), 0);
        // Code 7 was set to Reject and comes back as reply 3; code 1 comes back as 2.
        // ProcessRequest returns 0 in both cases, since a rejection is still a delivered answer.
        EXPECT_EQ(request.ReplyCode(), code == 7 ? 3 : 2);
    }
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    EXPECT_EQ(counts.open, 1); /* the first request opened it, the others reused it */
    EXPECT_EQ(counts.free, 1);
    EXPECT_EQ(Server().Counters().Handshakes(), 1);
    // Counts requests with code 1, sent first and third; the one with code 7 is not among them.
    EXPECT_EQ(Server().Counters().Requests(1), 2);
}

class ServerPoolOrder : public ServerPool, public ::testing::WithParamInterface<bool> {};

// Takes all three slots, frees them in the order 2, 0, 1 and takes them again. That order differs
// from the index order at the first hand-out, so the two modes cannot be mistaken for each other.
TEST_P(ServerPoolOrder, HandsOutInFreeingOrderOnlyWithRoundRobin)
{
    const bool roundRobin = GetParam();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    settings.roundRobin = roundRobin;
    OpenServer(server, 3, settings);

    int error = 0;
    CVqConnection* slots[3];
    for (auto& slot : slots)
        ASSERT_NE(slot = server.GetConnection(error, 0, false), nullptr);
    EXPECT_EQ(server.GetConnection(error, 0, false), nullptr); /* none free, no wait */
    for (int i : {2, 0, 1})
        server.FreeConnection(slots[i]);

    /* A thread that has taken no slot yet, so that no slot is its own. */
    std::thread([&] {
        // The bool picks the row: false gives index order, true repeats the order in which the
        // slots were freed.
        const int expected[2][3] = {{0, 1, 2}, {2, 0, 1}};
        for (int k = 0; k < 3; ++k) {
            CVqConnection* taken = server.GetConnection(error, 0, false);
            EXPECT_EQ(taken, slots[expected[roundRobin][k]]) << "hand-out " << k;
        }
    }).join();
    // The thread that took the slots has ended without freeing them, and they still count as busy:
    // a slot goes back through FreeConnection, not through the end of its taker.
    EXPECT_EQ(server.GetPoolCounts().busy, 3);
}

// The preference follows the slot taken last, not the one freed last. This thread takes 0 then 1
// and frees 1 then 0, so a rule based on freeing would hand out slot 0.
TEST_F(ServerPool, AThreadGetsTheSlotItTookLastBackWhileALowerOneIsFree)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    OpenServer(server, 3, settings);
    int error = 0;
    CVqConnection* first = server.GetConnection(error, 0, false);
    CVqConnection* second = server.GetConnection(error, 0, false);
    ASSERT_EQ(second, server.GetSlot(1));
    server.FreeConnection(second);
    server.FreeConnection(first);

    // Slots 0, 1 and 2 are all free here, so lowest-index order alone would give slot 0.
    EXPECT_EQ(server.GetConnection(error, 0, false), second);
    /* Another thread keeps to the lowest free index. */
    std::thread([&] { EXPECT_EQ(server.GetConnection(error, 0, false), first); }).join();
    EXPECT_EQ(server.GetPoolCounts().busy, 2);
}

// With one of two connections open, a second thread causes a new connection rather than taking
// over the free one. The buffer checks around it show that memory for a slot comes with its
// opening, not with the pool's size.
TEST_F(ServerPool, WhileThePoolCanGrowAThreadGetsAConnectionOfItsOwn)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 2;
    OpenServer(server, 1, settings);
    /* A slot never opened holds no buffer. */
    EXPECT_EQ(server.GetSlot(1)->m_Buffer.GetBufferSize(), 0);
    int error = 0;
    CVqConnection* mine = server.GetConnection(error, 1, false);
    ASSERT_EQ(mine, server.GetSlot(0));
    server.FreeConnection(mine);

    /* Another thread leaves this thread's free connection alone and gets a
       new one; once the pool is full it takes whichever is free. */
    std::thread([&] {
        CVqConnection* its = server.GetConnection(error, 1, false);
        EXPECT_EQ(its, server.GetSlot(1));
        EXPECT_GE(server.GetSlot(1)->m_Buffer.GetBufferSize(), CVqTliBuffer::kMinBlockSize);
        // Freed before the thread ends, so both slots are free and the pool is at its limit of two
        // when the hand-outs below begin.
        server.FreeConnection(its);
    }).join();
    EXPECT_EQ(server.GetPoolCounts().open, 2);
    // This thread took slot 0 last and gets it again. The next new thread finds slot 1, and the
    // one after that finds nothing and gets null without waiting.
    EXPECT_EQ(server.GetConnection(error, 0, false), mine);
    std::thread([&] { EXPECT_EQ(server.GetConnection(error, 0, false), server.GetSlot(1)); }).join();
    std::thread([&] { EXPECT_EQ(server.GetConnection(error, 0, false), nullptr); }).join();
    // One handshake for the slot opened at the start and one for the slot opened by the second
    // thread; the later hand-outs reused these two.
    EXPECT_EQ(Server().Counters().Handshakes(), 2);
}

// The counterpart of the growing pool: with a limit of one there is no room for a connection of
// the second thread's own, so it gets the free slot of the first, and the handshake count stays at
// 1.
TEST_F(ServerPool, AFullPoolHandsAThreadAnotherThreadsFreeConnection)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    OpenServer(server, 1, settings);
    int error = 0;
    CVqConnection* mine = server.GetConnection(error, 1, false);
    server.FreeConnection(mine);
    std::thread([&] { EXPECT_EQ(server.GetConnection(error, 1, false), mine); }).join();
    EXPECT_EQ(Server().Counters().Handshakes(), 1);
}

enum class StaleHint { Closed, Busy, Reinited };
// Indexed by the value of StaleHint, so the names must stay in the order of the enumerators.
const char* const kStaleHintNames[] = {"SlotClosed", "SlotBusy", "ServerReinited"};

class ServerPoolStaleHint : public ServerPool, public ::testing::WithParamInterface<StaleHint> {};

/* The slot a thread took last is only a preference: when it is no longer
   free, or belongs to a server since destroyed, the lowest index wins. */
TEST_P(ServerPoolStaleHint, FallsBackToTheLowestFreeIndex)
{
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    std::optional<CVqServerHandle> server;
    server.emplace();
    OpenServer(*server, 3, settings);
    int error = 0;
    CVqConnection* slots[3];
    for (auto& slot : slots)
        ASSERT_NE(slot = server->GetConnection(error, 0, false), nullptr);
    /* This thread took slot 2 last. */
    switch (GetParam()) {
    case StaleHint::Closed:
        // Slot 2 is closed instead of handed back, so this thread's preference points at a slot
        // without a connection.
        server->ReleaseConnection(slots[2], false);
        break;
    case StaleHint::Busy:
        server->FreeConnection(slots[2]);
        // Slot 2 is the one free slot at this moment, so the new thread is bound to get it and
        // keeps it busy past its own end.
        std::thread([&] { EXPECT_EQ(server->GetConnection(error, 0, false), slots[2]); }).join();
        break;
    case StaleHint::Reinited:
        // The old handle is destroyed before the new one is built in the same optional. From here
        // until the loop below refills the array, the old slot pointers must not be used.
        server.reset();
        server.emplace(); /* very likely the same address, never the same server */
        OpenServer(*server, 3, settings);
        for (int i = 0; i < 3; ++i)
            slots[i] = server->GetSlot(i); /* all free; handing them back changes nothing */
        break;
    }
    // Slot 1 is freed before slot 0 on purpose: the expected slot 0 then follows from its index
    // and not from the order of freeing. In the Reinited case slot 2 is free as well, so a
    // preference carried over from the old server would show up as slot 2.
    server->FreeConnection(slots[1]);
    server->FreeConnection(slots[0]);
    EXPECT_EQ(server->GetConnection(error, 0, false), slots[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerPoolStaleHint,
                         ::testing::Values(StaleHint::Closed, StaleHint::Busy, StaleHint::Reinited),
                         [](const ::testing::TestParamInfo<StaleHint>& info) {
                             // Replaces the numeric suffix of the test name. GoogleTest requires
                             // such names to be unique within the suite and made of letters,
                             // digits and the like, without spaces.
                             return kStaleHintNames[static_cast<int>(info.param)];
                         });

INSTANTIATE_TEST_SUITE_P(Modes, ServerPoolOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RoundRobin" : "LowestIndex";
                         });

TEST_F(ServerPool, ARequestFindingEverySlotBusyWaitsOutItsTimeout)
{
    // Declared before the handle and therefore destroyed after it, so the capture outlives
    // whatever the handle does in its destructor.
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    OpenServer(server, 1, settings);
    int error = 0;
    // Takes the one slot the pool may have, so the request below can neither find a free
    // connection nor open another.
    CVqConnection* held = server.GetConnection(error, 0, false);
    ASSERT_NE(held, nullptr);

    const auto start = std::chrono::steady_clock::now();
    VqTestRequestPacket request;
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 2);
    // A lower bound: the request has to wait for a slot and may not fail at once. It lies a little
    // under a full second to leave room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(HasMessage(capture, "Connection timed out. retrun VQ_ERR_TIMEOUT"));
    // A request that gives up must also take itself off the count of waiters, or the pool would go
    // on believing that someone is waiting.
    EXPECT_EQ(server.GetPoolCounts().waiting, 0);

    /* A slot that carried no request gives no response-time sample. */
    const long before = server.GetPerfStats().avgResponseTicks;
    // The slot was busy for the whole wait above. Had that time been taken as a response time, the
    // average would have moved.
    server.FreeConnection(held);
    EXPECT_EQ(server.GetPerfStats().avgResponseTicks, before);
    EXPECT_EQ(server.GetPoolCounts().free, 1);
}

// Covers both fates of a slot when all are released: slot 1 is free and closes at once, while slot
// 0 is busy and passes through the aborting state until its owner hands it back.
TEST_F(ServerPool, ReleasingAllShutsABusySlotThatItsOwnerThenCloses)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 2;
    OpenServer(server, 2, settings);
    int error = 0;
    CVqConnection* owned = server.GetConnection(error, 0, false);
    ASSERT_NE(owned, nullptr);
    // Kept in a local, because the slot's own field becomes -1 once the owner hands it back.
    const int socket = owned->m_Socket;

    server.ReleaseAllConnections();
    EXPECT_EQ(owned->m_State, CVqConnection::STATE_CN_ABORTING);
    EXPECT_EQ(server.GetSlotState(1), CVqConnection::STATE_CN_CLOSED);
    /* Shut, not closed: the number stays the owner's, and its I/O fails. */
    EXPECT_EQ(owned->m_Socket, socket);
    // F_GETFD fails on a closed descriptor, so success proves that the number is still in use.
    // Closing it under the owner would let the system give the same number to another file or
    // socket, which the owner would then read or write.
    EXPECT_NE(fcntl(socket, F_GETFD), -1);
    char byte;
    // A return of 0 means end of stream. After the shutdown the read comes back at once instead of
    // blocking for data.
    EXPECT_EQ(recv(socket, &byte, 1, 0), 0);
    bool traced = false;
    // The message contains the address of the connection, which changes from run to run, so it is
    // matched by pattern.
    for (const std::string& m : capture.RecordMessages())
        traced = traced || VqMatchesPattern(m, "Setting connection(0x*) to "
                                               "CVqConnection::STATE_CN_ABORTING.");
    EXPECT_TRUE(traced);

    server.FreeConnection(owned); /* the owner's hand-back closes it */
    EXPECT_EQ(owned->m_State, CVqConnection::STATE_CN_CLOSED);
    EXPECT_EQ(owned->m_Socket, -1);
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    EXPECT_EQ(counts.open, 0);
    EXPECT_EQ(counts.busy, 0);
    EXPECT_EQ(counts.free, 0);
}

// --- a server that never answers --------------------------------------------------

TEST_F(ServerPool, ANeverAnsweredRequestTimesOutAndItsSlotIsCountedTimedOut)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    OpenServer(server, 1);
    // Set after OpenServer, so the size query sent while the connection opens is still answered
    // and the request meets an open slot.
    Server().SetDropReplies(true);

    const auto start = std::chrono::steady_clock::now();
    VqTestRequestPacket request;
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 2);
    // The upper bound shows that the request ends after its timeout instead of reconnecting and
    // waiting again; the trace message below confirms that path.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(HasMessage(capture, "VqAgentTli_TCPReceiveBuf returns TIME-OUT. No connection retry."));

    // The averages depend on measured time, so they are read from the handle and put into the
    // expected text. The throughput lines can be fixed at 0 because no measuring window has closed
    // yet.
    const CVqServerHandle::PerfStats stats = server.GetPerfStats();
    char text[2048];
    ASSERT_EQ(server.PrintStats(text, sizeof text), text);
    // The timed-out slot stays in the connection count but is neither free nor busy, hence 1, 0, 0
    // and 1 in the Connections part.
    const std::string expected =
        "    Server [127.0.0.1:" + std::to_string(Port()) + "]: \n"
        "        state is INIT \n"
        "        average response time is " + std::to_string(stats.avgResponseMilliseconds) +
        " (msec)\n"
        "        average response time tics is " + std::to_string(stats.avgResponseTicks) +
        " (ticks)\n"
        "        throughput is 0 (req/sec)\n"
        "        max throughput is 0 (req/sec)\n"
        "        min throughput is 0 (req/sec)\n"
        "        avg throughput is 0 (req/sec)\n"
        "        Connections:\n"
        "            connection count is 1\n"
        "            free connection count is 0\n"
        "            busy connection count is 0\n"
        "            timedout connection count is 1\n"
        "        Queue:\n"
        "            entry count is 0\n"
        "            free entry count is 0\n"
        "            allocated entry count is 0\n";
    EXPECT_EQ(std::string(text), expected);

    /* Cut to the buffer, always terminated. */
    char small[40];
    // A buffer of 40 bytes receives the first 39 characters and the terminator.
    server.PrintStats(small, sizeof small);
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));

    /* Without a buffer the same goes to the trace. */
    EXPECT_EQ(server.PrintStats(nullptr, 0), nullptr);
    auto records = capture.Records();
    auto it = std::find_if(records.begin(), records.end(),
                           [](const auto& r) { return r.message == "Server statistics"; });
    // Fatal on failure, since the iterator is dereferenced right after. The record's fields are
    // compared as text, including the numeric ones.
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->component, 0x4060000u);
    EXPECT_EQ(it->name, "PrintStats");
    EXPECT_EQ(it->fields[41], "INIT");
    EXPECT_EQ(it->fields[26], "127.0.0.1");
    EXPECT_EQ(it->fields[43], "1");
    EXPECT_EQ(it->fields[45], "0");
    EXPECT_EQ(it->fields[44], "0");
}

// --- connections that end under a request ------------------------------------------

struct EndCase {
    const char* name;
    VqTestCloseMode mode;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stand beside
// EndCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ServerPoolEnding : public ServerPool, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override
    {
        /* Each connection carries its size query and one request. */
        faults.closeAfterRequests = 2;
        faults.closeMode = GetParam().mode;
        ServerPool::SetUp();
    }
};

// Five requests cannot be carried by the two connections opened at the start, because each serves
// one request. Later requests therefore meet ended connections, and ProcessRequest must reconnect
// without letting its caller notice.
TEST_P(ServerPoolEnding, EveryRequestSucceedsOnAReconnectedSlot)
{
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 2;
    OpenServer(server, 2, settings);
    for (int i = 0; i < 5; ++i) {
        VqTestRequestPacket request;
        ASSERT_EQ(server.ProcessRequest(request, nullptr), 0) << "request " << i;
        EXPECT_EQ(request.ReplyCode(), 2);
    }
    EXPECT_GE(Server().Counters().Handshakes(), 4);
    // Reconnecting must not push the pool over its limit of two, and each request has to hand its
    // slot back, including after a failed first attempt.
    EXPECT_LE(server.GetPoolCounts().open, 2);
    EXPECT_EQ(server.GetPoolCounts().busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerPoolEnding,
                         ::testing::Values(EndCase{"Closed", VqTestCloseMode::Graceful},
                                           EndCase{"Reset", VqTestCloseMode::Reset}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

class ServerPoolEndsEachConnection : public ServerPool {
protected:
    void SetUp() override
    {
        /* Each connection carries its size query and one request. */
        faults.closeAfterRequests = 2;
        ServerPool::SetUp();
    }
};

// Concerns reconnects that never yield a usable connection. Their limit is 3 and the request ends
// with 2, unlike connections that open and then fail under the request, which end with 1 after a
// limit of 5.
TEST_F(ServerPoolEndsEachConnection, ReconnectsThatAllComeBackEmptyEndTheRequestAfterThree)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    OpenServer(server, 1, settings);
    VqTestRequestPacket first;
    // Uses up the pooled connection: with the size query before it, this is the second and last
    // exchange the server allows.
    ASSERT_EQ(server.ProcessRequest(first, nullptr), 0);

    /* The pooled connection is gone and no new one gets past its
       handshake: every acquisition in retry mode comes back empty. */
    Server().SetHandshakeFault(VqTestHandshakeFault::CloseAfterHello);
    VqTestRequestPacket request;
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 2);
    EXPECT_TRUE(HasMessage(capture, "Attempt to connect to the Policy Server. Connection retry# 3"));
    // Together with the line above this pins the count exactly: the third retry is made and a
    // fourth is not.
    EXPECT_FALSE(HasMessage(capture, "Attempt to connect to the Policy Server. Connection retry# 4"));
    EXPECT_TRUE(HasMessage(capture, "Connection retry exceeds limit '3'. Abort ProcessRequest."));
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    EXPECT_EQ(counts.open, 0);
    EXPECT_EQ(counts.waiting, 0);
}

class ServerPoolDropsEveryConnection : public ServerPool {
protected:
    void SetUp() override
    {
        /* Each connection answers its size query and then closes. */
        faults.closeAfterRequests = 1;
        ServerPool::SetUp();
    }
};

// New connections get through the handshake and the size query here and are then closed, so
// reconnecting seems to work while the request is not answered. Without a limit of its own that
// cycle would not end.
TEST_F(ServerPoolDropsEveryConnection, ARequestGivesUpInsteadOfReconnectingForEver)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 2;
    OpenServer(server, 1, settings);
    VqTestRequestPacket request;
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 1);
    EXPECT_TRUE(HasMessage(capture, "Connection retry exceeds limit '5'. Abort ProcessRequest."));
    EXPECT_EQ(server.GetPoolCounts().busy, 0);
}

TEST_F(ServerPool, AReplyCutShortIsRetriedOnAReconnectedSlot)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqHostilePeer proxy(Port());
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    // Connects to the proxy, which stands in front of the real server; OpenServer would go
    // straight to the server and bypass it.
    ASSERT_EQ(VqInitServerHandle(server, proxy.Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(1), 0);

    // Armed after the connection is open, so the cut hits the reply to the request and not the one
    // to the size query.
    proxy.Arm(VqHostilePeer::Script::CutShort);
    VqTestRequestPacket request;
    ASSERT_EQ(server.ProcessRequest(request, nullptr), 0);
    EXPECT_EQ(request.ReplyCode(), 2);
    // One handshake for the first connection and one for the reconnect, counted at the real server
    // behind the proxy.
    EXPECT_EQ(Server().Counters().Handshakes(), 2);
    bool retried = false;
    for (const std::string& m : capture.RecordMessages())
        retried = retried || m.rfind("VqAgentTli_TCPReceiveBuf returns 0 on connection", 0) == 0;
    EXPECT_TRUE(retried);
}

TEST_F(ServerPool, ASizeQueryCutShortGivesTheNewSlotUpWithoutReconnectingFromTheHandshake)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqHostilePeer proxy(Port());
    // Set before the first connect, because the size query is sent while the slot is being opened.
    // It holds for later connections as well, so the request further down meets the same cut.
    proxy.CutEveryConnectionAtReply(2);
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 1;
    ASSERT_EQ(VqInitServerHandle(server, proxy.Port(), settings), 0);

    /* The size query's outcome leaves the result alone, but a slot lost
       under it is not reconnected from inside its own handshake. */
    EXPECT_EQ(server.InitConnections(1), 0);
    EXPECT_EQ(Server().Counters().Handshakes(), 1);
    EXPECT_EQ(server.GetPoolCounts().open, 0);
    // The value the handle reports when the size query has brought no usable answer.
    EXPECT_EQ(server.GetMaxBufferSize(), 32784);
    EXPECT_TRUE(HasMessage(capture, "Connection error. return VQ_ERR_FAILURE"));

    /* A pooled request opens one connection, loses it the same way and
       times out waiting for a hand-over. */
    VqTestRequestPacket request;
    EXPECT_EQ(server.ProcessRequest(request, nullptr), 2);
    // One more than after InitConnections: the request opened a single connection and did not try
    // again when that one was lost.
    EXPECT_EQ(Server().Counters().Handshakes(), 2);
    EXPECT_EQ(server.GetPoolCounts().busy, 0);
    EXPECT_EQ(server.GetPoolCounts().waiting, 0);
}

// --- pruning ----------------------------------------------------------------------

TEST_F(ServerPool, IdleSlotsArePrunedFromThirtyOneSeconds)
{
    VqTraceCapture capture;
    capture.TraceAll();
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = 3;
    settings.roundRobin = true;
    OpenServer(server, 3, settings);
    const long second = TicksPerSecond();
    // Back-dating m_LastFreed stands in for waiting. Slot 0 has idled 30 s, just under the limit,
    // slot 1 has idled 31.5 s, and slot 2 keeps its fresh time. The half second keeps slot 1 clear
    // of the boundary.
    server.GetSlot(0)->m_LastFreed = GetTicks() - 30 * second;
    server.GetSlot(1)->m_LastFreed = GetTicks() - 31 * second - second / 2;

    EXPECT_TRUE(server.DeleteIdleConnections(false));
    EXPECT_EQ(server.GetSlotState(0), CVqConnection::STATE_CN_FREE);
    EXPECT_EQ(server.GetSlotState(1), CVqConnection::STATE_CN_CLOSED);
    EXPECT_TRUE(HasMessage(capture, "Deleting idle connections."));
    // The result tells whether a slot was removed. Slot 1 is already gone and the others are under
    // the limit, so a second pass finds nothing.
    EXPECT_FALSE(server.DeleteIdleConnections(false));

    /* A timed-out slot goes when it had idled 31 s before its request, or
       when forced. */
    Server().SetDropReplies(true);
    VqTestRequestPacket request;
    ASSERT_EQ(server.ProcessRequest(request, nullptr), 2);
    // Open connections that are neither free nor busy are the timed-out ones, so the difference
    // gives their number.
    EXPECT_EQ(server.GetPoolCounts().open - server.GetPoolCounts().free -
                  server.GetPoolCounts().busy,
              1);
    EXPECT_FALSE(server.DeleteIdleConnections(false));
    EXPECT_TRUE(server.DeleteIdleConnections(true));
    // Forcing removes the timed-out slot but leaves the free one, which has not idled long enough.
    EXPECT_EQ(server.GetPoolCounts().open, 1);

    /* The round-robin queue still hands out the slot that is left. */
    Server().SetDropReplies(false);
    VqTestRequestPacket next;
    // Fails if the queue still offers a pruned slot, or if removing entries has cut off the one
    // that remains.
    EXPECT_EQ(server.ProcessRequest(next, nullptr), 0);
}

// --- statistics ---------------------------------------------------------------------

struct WindowCase {
    const char* name;
    int requests;
    int throughput;
    float smoothing;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

// Needs no policy server: the handle is never initialised, and the samples are fed in directly
// with made-up tick values.
class ServerPoolWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ServerPoolWindow, AClosedWindowGivesThroughputAndSmoothing)
{
    const WindowCase& c = GetParam();
    CVqServerHandle server;
    const long second = TicksPerSecond();
    const long start = GetTicks() + 100 * second; /* a window can open at once */
    /* The first sample opens the window at its send time. */
    server.UpdatePerformanceStats(start, 0);
    // With the opening sample this makes c.requests samples inside the window. The sample at 21 s
    // then closes it.
    for (int i = 1; i < c.requests; ++i)
        server.UpdatePerformanceStats(start + second, 1000);
    server.UpdatePerformanceStats(start + 21 * second, 2000);

    const CVqServerHandle::PerfStats stats = server.GetPerfStats();
    // Only one window has closed, so the latest, highest, lowest and average throughput are all
    // the same number.
    EXPECT_EQ(stats.throughput, c.throughput);
    EXPECT_EQ(stats.maxThroughput, c.throughput);
    EXPECT_EQ(stats.minThroughput, c.throughput);
    EXPECT_EQ(stats.avgThroughput, c.throughput);
    EXPECT_FLOAT_EQ(server.GetSmoothing(), c.smoothing);
    EXPECT_EQ(stats.avgResponseMilliseconds, static_cast<int>(stats.avgResponseTicks / 1000));
}

// Throughput is cut to a whole number: 404 / 21 = 19.2 gives 19, and 4242 / 21 gives exactly 202.
// The slow case keeps the smoothing factor of 0.99 that also applies before a window has closed;
// the fast case raises it slightly, to about 0.9901.
INSTANTIATE_TEST_SUITE_P(Rates, ServerPoolWindow,
                         ::testing::Values(WindowCase{"Slow", 404, 19, 0.99f},
                                           WindowCase{"Fast", 4242, 202, 100.0f / 101.0f}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return info.param.name;
                         });

TEST(ServerPoolStatistics, SmoothsResponseTimesAndAveragesTwoWindows)
{
    CVqServerHandle server;
    const long second = TicksPerSecond();
    const long start = GetTicks() + 100 * second; /* a window can open at once */
    server.UpdatePerformanceStats(start, 100000);
    // The average starts from 0, so the first sample contributes its new share alone, about one
    // hundredth. In float arithmetic the product falls just below 1000 and is cut to 999, which is
    // why the expectation repeats the expression instead of naming a round number.
    EXPECT_EQ(server.GetPerfStats().avgResponseTicks, static_cast<long>(100000 * (1.0f - 0.99f)));

    for (int i = 1; i < 420; ++i)
        server.UpdatePerformanceStats(start + second, 0);
    server.UpdatePerformanceStats(start + 21 * second, 0); /* 420 / 21 = 20 */
    for (int i = 1; i < 210; ++i)
        server.UpdatePerformanceStats(start + 22 * second, 0);
    server.UpdatePerformanceStats(start + 42 * second, 0); /* 210 / 21 = 10 */
    const CVqServerHandle::PerfStats stats = server.GetPerfStats();
    EXPECT_EQ(stats.throughput, 10);
    EXPECT_EQ(stats.maxThroughput, 20);
    EXPECT_EQ(stats.minThroughput, 10);
    // The mean of the two closed windows, (20 + 10) / 2.
    EXPECT_EQ(stats.avgThroughput, 15);
}

TEST(ServerPoolStatistics, ANegativeSampleIsLoggedAndIgnored)
{
    VqTraceCapture capture;
    // Opens the path from the message log to the trace, so the one logged message is expected in
    // both places below.
    vqerrlog_testing::SetTraceLogGate(true);
    CVqServerHandle server;
    const long now = GetTicks();
    // A valid sample first, so the average is no longer 0 and a reset by the negative sample would
    // be noticed.
    server.UpdatePerformanceStats(now, 5000);
    const long before = server.GetPerfStats().avgResponseTicks;
    server.UpdatePerformanceStats(now, -1);
    EXPECT_EQ(server.GetPerfStats().avgResponseTicks, before);

    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 0x400C008u);
    EXPECT_EQ(messages[0].prologCode, 0x4000008u);
    EXPECT_EQ(messages[0].prologSource, "VqClient");
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    // The trace record is built from the same message: a fixed prefix, then severity and text,
    // joined by colons.
    EXPECT_EQ(records[0].message, "LogMessage:" + messages[0].severity + ":" + messages[0].text);
}
