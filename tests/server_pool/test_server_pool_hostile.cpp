// The request path against a hostile peer: a connection whose stream gets
// out of step (an extra frame after, ahead of or between replies) or whose
// reply lies about its length is closed, and every request that is answered
// gets its own reply, under the stateless and the stream session cipher.
// Also the retry rule of a request whose connection failed.

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VqHostilePeer.h"
#include "VqServerHandleTesting.h"

namespace {

using TaggedRequest = VqTaggedRequest;

struct HostileCase {
    const char* name;
    long apiVersion; /* 0x606 the AES cipher, 0x600 RC4 */
    VqHostilePeer::Script script;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileReplies : public VqPolicyServerTest,
                       public ::testing::WithParamInterface<HostileCase> {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override { config.quiet = true; }
    void SetUp() override
    {
        VqPolicyServerTest::SetUp();
        Server().Policy().SetAction(1, VqTestAction::Echo);
    }

    /* A server of one connection, reached through peer. */
    void OpenThrough(VqHostilePeer& peer, CVqServerHandle& server, long apiVersion)
    {
        settings.maxConnections = 1; /* one connection carries every request */
        settings.apiVersion = apiVersion;
        ASSERT_EQ(VqInitServerHandle(server, peer.Port(), settings), 0);
        ASSERT_EQ(server.InitConnections(1), 0);
    }

    VqTestServerSettings settings;
};

} // namespace

TEST_P(HostileReplies, EveryAnsweredRequestGetsItsOwnReply)
{
    VqHostilePeer peer(Port());
    CVqServerHandle server;
    OpenThrough(peer, server, GetParam().apiVersion);

    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            peer.Arm(GetParam().script);
        const std::string tag = "request-" + std::to_string(i);
        TaggedRequest request(tag, settings.apiVersion);
        const int result = server.ProcessRequest(request, nullptr);
        if (result == 0) {
            ++answered;
            EXPECT_EQ(request.ReplyTag(), tag) << "request " << i << " got another's reply";
        }
        /* Those after the injection are all answered again. */
        if (i >= 4) {
            EXPECT_EQ(result, 0) << "request " << i;
        }
        if (i == 2) /* the copy sent later has arrived before the next request */
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(peer.Spoilt(), 1);
    EXPECT_GE(answered, 7);
    EXPECT_EQ(server.GetPoolCounts().busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HostileReplies,
    ::testing::Values(HostileCase{"AesCopyAfter", 0x606, VqHostilePeer::Script::ReplayAfter},
                      HostileCase{"AesCopyAhead", 0x606, VqHostilePeer::Script::ReplayAhead},
                      HostileCase{"AesCopyLater", 0x606, VqHostilePeer::Script::ReplayLater},
                      HostileCase{"Rc4CopyAfter", 0x600, VqHostilePeer::Script::ReplayAfter},
                      HostileCase{"Rc4CopyAhead", 0x600, VqHostilePeer::Script::ReplayAhead},
                      HostileCase{"Rc4CopyLater", 0x600, VqHostilePeer::Script::ReplayLater}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST_F(HostileReplies, ALyingLengthThenSilenceClosesTheConnectionInsteadOfParkingIt)
{
    VqHostilePeer peer(Port());
    CVqServerHandle server;
    OpenThrough(peer, server, static_cast<long>(kVqLegacyApiVersion));

    peer.Arm(VqHostilePeer::Script::LyingLength);
    TaggedRequest lied("lied-to", settings.apiVersion);
    EXPECT_EQ(server.ProcessRequest(lied, nullptr), 2);
    /* Half a frame was read: no late reply can ever be read whole from it. */
    CVqServerHandle::PoolCounts counts = server.GetPoolCounts();
    EXPECT_EQ(counts.open, 0);
    EXPECT_LE(server.GetSlot(0)->m_Buffer.GetBufferSize(), CVqTliBuffer::kMinBlockSize);

    TaggedRequest next("next", settings.apiVersion);
    ASSERT_EQ(server.ProcessRequest(next, nullptr), 0);
    EXPECT_EQ(next.ReplyTag(), "next");
}

TEST_F(HostileReplies, AReplyThatFailsItsCheckClosesTheConnection)
{
    VqHostilePeer peer(Port());
    CVqServerHandle server;
    OpenThrough(peer, server, static_cast<long>(kVqLegacyApiVersion));
    const long handshakes = Server().Counters().Handshakes();

    peer.Arm(VqHostilePeer::Script::Corrupt);
    TaggedRequest spoilt("spoilt", settings.apiVersion);
    EXPECT_EQ(server.ProcessRequest(spoilt, nullptr), 1);
    EXPECT_EQ(server.GetPoolCounts().open, 0);
    TaggedRequest next("next", settings.apiVersion);
    ASSERT_EQ(server.ProcessRequest(next, nullptr), 0);
    EXPECT_EQ(next.ReplyTag(), "next");
    EXPECT_EQ(Server().Counters().Handshakes(), handshakes + 1);
}

// --- the retry rule ------------------------------------------------------------

struct RetryCase {
    bool fromPool;
    int retries;
    int error;
    bool wanted;
};

TEST(ServerPoolRetryRule, ResetsAlwaysRetryAPooledRequestOtherErrorsThreeTimes)
{
    const RetryCase cases[] = {
        /* a pooled request after a reset: always */
        {true, 0, ECONNRESET, true},
        {true, 3, ECONNRESET, true},
        {true, 50, ECONNRESET, true},
        {true, 3, EPIPE, true},
        {true, 3, EINVAL, true},
        /* a pooled request after another error: while retries <= 2 */
        {true, 0, ETIMEDOUT, true},
        {true, 2, ETIMEDOUT, true},
        {true, 3, ETIMEDOUT, false},
        {true, 2, EBADF, true},
        {true, 3, EBADF, false},
        {true, 9, 0, false},
        /* a request on a given slot (the size query of a new connection): never */
        {false, 0, ECONNRESET, false},
        {false, 0, ETIMEDOUT, false},
        {false, 3, EPIPE, false},
    };
    for (const RetryCase& c : cases)
        EXPECT_EQ(CVqServerHandle::WantsRetry(c.fromPool, c.retries, c.error), c.wanted)
            << "fromPool " << c.fromPool << ", retries " << c.retries << ", error " << c.error;
}
