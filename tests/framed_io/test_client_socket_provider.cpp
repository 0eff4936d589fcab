/*
 * Tests a provider that takes over a connected socket, learns the peer's address from it, and
 * sends and receives length-prefixed frames. The tests run over loopback pairs and set the pair's
 * descriptor to -1 after handing it over, so that each socket has one owner. The closing tests
 * watch the raw other end to tell the two ways of closing apart: an abortive close, or plain
 * destruction, appears as ECONNRESET, and a graceful one as the remaining data followed by end of
 * stream.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "VqAgentTliClientSocketProvider.h"
#include "VqLoopbackSockets.h"
#include "VqTliBuffer.h"

TEST(ClientSocketProvider, KnowsItsPeer)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqAgentTliClientSocketProvider provider(pair.client);
    pair.client = -1; // the provider owns it now
    EXPECT_STREQ(provider.GetPeerHost(), "127.0.0.1");
    EXPECT_EQ(provider.GetPeerPort(), pair.listenPort);
}

TEST(ClientSocketProvider, InitRefusesWhatIsNoConnectedSocket)
{
    CVqAgentTliClientSocketProvider closed(-1);
    // A refused Init leaves the peer data empty: host "" and port 0, not a null pointer.
    EXPECT_EQ(closed.Init(-1), -1);
    EXPECT_STREQ(closed.GetPeerHost(), "");
    EXPECT_EQ(closed.GetPeerPort(), 0);

    // This descriptor is valid but has no peer, so Init must check the connection and not just the
    // number.
    int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    CVqAgentTliClientSocketProvider provider(unconnected);
    EXPECT_EQ(provider.Init(unconnected), -1);
    EXPECT_STREQ(provider.GetPeerHost(), "");
}

TEST(ClientSocketProvider, SendsAndReceivesFrames)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqAgentTliClientSocketProvider near(pair.client);
    CVqAgentTliClientSocketProvider far(pair.server);
    pair.client = pair.server = -1;

    unsigned char* out = near.Allocate_TLI_Buffer(6);
    std::memcpy(out, "frame1", 6);
    EXPECT_EQ(near.SendMsg(out, 6), 6);
    unsigned char in[16];
    // Both directions count payload only; the four length bytes are not in the 6.
    EXPECT_EQ(far.ReceiveMsg(in, sizeof in, 2), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 6), "frame1");

    // Sending does not consume the block: the same one is refilled and sent again, and the caller
    // frees it.
    std::memcpy(out, "frame2", 6);
    EXPECT_EQ(near.SendMsg(out, 6), 6);
    near.Free_TLI_Buffer(out);
    CVqTliBuffer buf;
    EXPECT_EQ(far.ReceiveBuffer(buf, 2), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.GetBuffer()), 6), "frame2");
}

TEST(ClientSocketProvider, AbortiveCloseResetsThePeer)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    {
        CVqAgentTliClientSocketProvider provider(pair.client);
        pair.client = -1;
        provider.CloseConnection(false);
        // Closing also forgets the descriptor and the peer, so the destructor at the end of the
        // block has no socket left to close.
        EXPECT_EQ(provider.GetSocket(), -1);
        EXPECT_EQ(provider.GetPeerPort(), 0);
        EXPECT_STREQ(provider.GetPeerHost(), "");
    }
    char c;
    // An orderly close would give 0 here; -1 with ECONNRESET shows that the connection was reset.
    EXPECT_EQ(::recv(pair.server, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(ClientSocketProvider, GracefulCloseDeliversDataThenEnd)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqAgentTliClientSocketProvider provider(pair.client);
    pair.client = -1;
    unsigned char* out = provider.Allocate_TLI_Buffer(3);
    std::memcpy(out, "bye", 3);
    EXPECT_EQ(provider.SendMsg(out, 3), 3);
    provider.Free_TLI_Buffer(out);
    provider.CloseConnection(true);

    char got[8];
    // Four length bytes and the three of "bye" make 7. MSG_WAITALL asks for 8 and returns short
    // only because the stream ended, and the next read confirms it with 0.
    EXPECT_EQ(::recv(pair.server, got, sizeof got, MSG_WAITALL), 7);
    EXPECT_EQ(::recv(pair.server, got, 1, 0), 0);
}

TEST(ClientSocketProvider, DestructorResetsAnOpenConnection)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    {
        // There is no CloseConnection call: leaving the block must reset the connection by itself.
        CVqAgentTliClientSocketProvider provider(pair.client);
        pair.client = -1;
    }
    char c;
    EXPECT_EQ(::recv(pair.server, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}
