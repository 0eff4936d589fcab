// IPC providers over a TCP/IP transport to a raw loopback peer: header
// bytes, shared connections, routing by provider id, closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "VqIpcTesting.h"
#include "VqRawPeer.h"

namespace {

using vqipcpr::VqIPCProvider;
using vqipcpr::VqIPCProviderConf;

// Two calls with the same arguments give settings that let providers share one connection. A test
// that wants a second connection passes another expected size, as the 100 in
// ShareOneConnectionAndPacketsGoById.
VqIPCProviderConf ServiceConf(unsigned port, int expected = 0, int max = 0)
{
    return VqIPCProviderConf(port, "127.0.0.1", expected, max);
}

// A positive size grows by the 19 header bytes and a negative expected size moves away from zero
// by as much: 100 becomes 119, -5 becomes -24. A negative maximum stays as given, and so does 0.
// INT_MAX and INT_MIN stay too, since 19 more in either direction would overflow an int.
TEST(IpcProviderConf, SizesGainTheHeaderWithoutWrapping)
{
    struct Case {
        int expected, max, wantExpected, wantMax;
    };
    const Case cases[] = {
        {100, 200, 119, 219},     {0, 0, 0, 0},
        {-5, -5, -24, -5},        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, 0, INT_MIN, 0},
    };
    for (const Case& c : cases) {
        const VqIPCProviderConf conf(1, c.expected, c.max);
        EXPECT_EQ(conf.expectedPacketSize, c.wantExpected) << c.expected;
        EXPECT_EQ(conf.maxPacketSize, c.wantMax) << c.max;
    }
    const VqIPCProviderConf conf(7, "", 1, 1);
    EXPECT_EQ(conf.host, nullptr);
    EXPECT_EQ(conf.providerId, 1);
    EXPECT_EQ(conf.headerLength, 19);
    EXPECT_STREQ(conf.description, "IPC transport");
    const VqIPCProviderConf copy = VqIPCProviderConf(7, "somehost", 1, 1);
    ASSERT_NE(copy.host, nullptr);
    EXPECT_STREQ(copy.host, "somehost");
}

TEST(IpcProvider, ChannelPacketGoesOutBehindBothHeaders)
{
    VqRawListener listener;
    RecordingChannel channel;
    ProviderHolder holder(ServiceConf(listener.port()), channel);
    ASSERT_EQ(holder.result, 0);
    // The connection was already made during init and waits in the listener's queue, so accepting
    // it only now is in time.
    VqRawConnection peer(listener.Accept());
    // The last four bytes of the second header carry the provider id. The expected bytes below
    // have zeros there, so they match for id 0 alone.
    ASSERT_EQ(holder.Id(), 0);
    // Each length counts its own header and what follows it. The IPC header says 0x18 = 24 = 19 +
    // 5 for "hello", and the transport header in front says 0x22 = 34 = 10 + 24. The explicit
    // sizes keep the string constructor from stopping at the first zero byte.
    const std::string expected = std::string("\x01\x01\x00\x00\x00\x22\x00\x00\x00\x00", 10) +
                                 std::string("\x01\x01\x00\x00\x00\x18", 6) + std::string(9, '\0') +
                                 std::string("\x00\x00\x00\x00", 4) + "hello";
    /* In the caller's room, and copied when the room is too small. */
    for (unsigned room : {29u, 40u, 0u, 28u}) {
        // Both headers together need 10 + 19 = 29 bytes: 29 is an exact fit, 40 leaves 11 unused,
        // 0 and 28 are too small. The peer must read the same bytes each time.
        SCOPED_TRACE(room);
        ASSERT_EQ(holder.Send("hello", room), 0);
        EXPECT_EQ(peer.Read(expected.size()), expected);
    }
}

TEST(IpcProvider, StatesAndWrongSettingsGiveTheirCodes)
{
    vqconspi::VqChannelProviderConf other(2, 257, "other", 19);
    EXPECT_EQ(vqconspi::VqChannelProvider::makeProvider(other), nullptr);

    RecordingChannel channel;
    VqIPCProvider provider;
    char buffer[64] = {};
    EXPECT_EQ(provider.sendPacket(buffer, 29, 5), VqIPCProvider::IPC_ERR_NOT_INITIALIZED);
    // A refused configuration does not use the provider up: the next init still gets as far as
    // trying to connect.
    EXPECT_EQ(provider.init(other, channel), VqIPCProvider::IPC_ERR_BAD_CONF);
    unsigned port;
    {
        // The inner scope ends the listener but keeps its number, which gives a port where nobody
        // is expected to listen, so the connection fails.
        VqRawListener gone;
        port = gone.port();
    }
    EXPECT_EQ(provider.init(ServiceConf(port), channel), VqIPCProvider::IPC_ERR_NO_CONTROL_BLOCK);
    EXPECT_EQ(provider.getTransport(), nullptr);
    // Closing is final, even for a provider that never connected. The init after it names a live
    // listener and still gets IPC_ERR_CLOSED, and the listener sees no connection attempt.
    provider.close();
    VqRawListener listener;
    EXPECT_EQ(provider.init(ServiceConf(listener.port()), channel), VqIPCProvider::IPC_ERR_CLOSED);
    EXPECT_EQ(provider.sendPacket(buffer, 29, 5), VqIPCProvider::IPC_ERR_CLOSED);
    EXPECT_FALSE(listener.Pending());
}

/* Two providers to one service, on one connection to a raw peer. */
class TwoProviders : public ::testing::Test {
protected:
    VqRawListener listener;
    RecordingChannel first, second;
    // Members are built in the order declared and destroyed in reverse. The listener must exist
    // before its port is asked for, and the channels must outlive the holders, whose providers
    // report to them.
    ProviderHolder a{ServiceConf(listener.port()), first};
    ProviderHolder b{ServiceConf(listener.port()), second};
    // Accepts once for both holders, as b joins the connection that a opened.
    VqRawConnection peer{listener.Accept()};
};

TEST_F(TwoProviders, ShareOneConnectionAndPacketsGoById)
{
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    // Ids are not handed out again after a release, as LastProviderClosingClosesTheConnection
    // shows with an id above 1. So 0 and 1 hold only if no provider took an id earlier in the same
    // process.
    EXPECT_EQ(a.Id(), 0);
    EXPECT_EQ(b.Id(), 1);
    ASSERT_TRUE(peer.Ok());
    EXPECT_FALSE(listener.Pending(50));
    EXPECT_EQ(a.provider->getTransport(), b.provider->getTransport());

    ASSERT_EQ(a.Send("from a"), 0);
    ASSERT_EQ(b.Send("from b"), 0);
    EXPECT_EQ(peer.ReadFrame(), VqTransportFrame(VqIpcPacket(a.Id(), "from a")));
    EXPECT_EQ(peer.ReadFrame(), VqTransportFrame(VqIpcPacket(b.Id(), "from b")));

    /* Unknown ids, packets shorter than the header and lengths that differ
       from what was delivered are dropped; the stream goes on. */
    std::string lying = VqIpcPacket(a.Id(), "lying");
    // Byte 5 is the low byte of the IPC length. The packet really has 19 + 5 = 24 bytes and now
    // claims 40, while its transport frame stays correct.
    lying[5] = 40;
    // The packet for a goes last on purpose: the stream keeps its order, so once a has it, the
    // four bad packets before it have been passed over. The last of these differs from a good one
    // only in its first byte, 2 in place of 1.
    ASSERT_TRUE(peer.Write(
        VqTransportFrame(VqIpcPacket(b.Id(), "to b")) +
        VqTransportFrame(VqIpcPacket(999999, "nobody")) +
        VqTransportFrame(std::string("\x01\x01\x00\x00\x00\x05", 6)) + VqTransportFrame(lying) +
        VqTransportFrame(std::string("\x02\x01", 2) + VqIpcPacket(a.Id(), "v").substr(2)) +
        VqTransportFrame(VqIpcPacket(a.Id(), "to a"))));
    ASSERT_TRUE(first.WaitPackets(1));
    ASSERT_TRUE(second.WaitPackets(1));
    // Leaves time for a packet that should have been dropped to turn up before the lists are
    // compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first.Packets(), std::vector<std::string>{"to a"});
    EXPECT_EQ(second.Packets(), std::vector<std::string>{"to b"});

    /* Other settings: a connection of their own. */
    RecordingChannel third;
    ProviderHolder c(ServiceConf(listener.port(), 100), third);
    ASSERT_EQ(c.result, 0);
    // The id counter runs on across connections, so an id is not repeated on another control
    // block.
    EXPECT_EQ(c.Id(), b.Id() + 1);
    VqRawConnection otherPeer(listener.Accept());
    EXPECT_TRUE(otherPeer.Ok());
    EXPECT_NE(c.provider->getTransport(), a.provider->getTransport());
}

TEST_F(TwoProviders, LastProviderClosingClosesTheConnection)
{
    a.Release();
    // One provider is left, so the connection has to stay open through these 50 ms.
    EXPECT_FALSE(peer.SeesEnd(50));
    ASSERT_EQ(b.Send("still"), 0);
    EXPECT_EQ(peer.ReadFrame(), VqTransportFrame(VqIpcPacket(b.Id(), "still")));
    b.Release();
    EXPECT_TRUE(peer.SeesEnd());
    /* Neither closing was a lost connection: nobody is told. */
    EXPECT_TRUE(first.ClosedCodes().empty());
    EXPECT_TRUE(second.ClosedCodes().empty());

    /* A new provider opens a new connection. */
    ProviderHolder c(ServiceConf(listener.port()), first);
    ASSERT_EQ(c.result, 0);
    // The earlier ids 0 and 1 are not reused, though both providers are gone.
    EXPECT_GT(c.Id(), 1);
    EXPECT_TRUE(VqRawConnection(listener.Accept()).Ok());
}

TEST_F(TwoProviders, FailedSendClosesEveryProviderOfItsControlBlock)
{
    ASSERT_TRUE(peer.Ok());
    peer.Close();
    /* The receiver thread sees the end and shuts the socket: a send fails
       soon after. */
    EXPECT_EQ(a.SendUntilFailure("lost"), VqIPCProvider::IPC_ERR_TRANSPORT);
    // Read without waiting: both channels have been told by the time the failing send returns, and
    // each just once.
    EXPECT_EQ(first.ClosedCodes(), std::vector<int>{-1});
    EXPECT_EQ(second.ClosedCodes(), std::vector<int>{-1});
    EXPECT_EQ(a.Send("closed"), VqIPCProvider::IPC_ERR_CLOSED);
    EXPECT_EQ(b.Send("closed"), VqIPCProvider::IPC_ERR_CLOSED);

    RecordingChannel third;
    // The settings are those of a and b, which are closed but not yet released. The new provider
    // must not join their failed control block.
    ProviderHolder c(ServiceConf(listener.port()), third);
    ASSERT_EQ(c.result, 0);
    peer.Reset(listener.Accept());
    ASSERT_EQ(c.Send("fresh"), 0);
    EXPECT_EQ(peer.ReadFrame(), VqTransportFrame(VqIpcPacket(c.Id(), "fresh")));
}

TEST_F(TwoProviders, ReleasedInsideItsOwnDelivery)
{
    // Id() reads through the provider pointer, which Release sets to null on the receiver thread,
    // so the id is taken beforehand.
    const int bId = b.Id();
    /* b's receiver releases a, then its own provider, the last one: the
       control block and the transport close on their own receiver thread. */
    second.onPacket = [&](const std::string& packet, const vqconspi::VqChannelProvider& from) {
        if (packet == "release a") {
            a.Release();
        } else {
            // If "never" were delivered it would land here too, with b.provider already null, and
            // this check would fail.
            EXPECT_EQ(&from, b.provider);
            b.Release();
        }
    };
    ASSERT_TRUE(peer.Write(VqTransportFrame(VqIpcPacket(bId, "release a"))));
    ASSERT_TRUE(second.WaitPackets(1));
    EXPECT_FALSE(peer.SeesEnd(50));
    // Both frames go out in one write, so "never" may already have been received when b is
    // released. It must still not reach the channel.
    ASSERT_TRUE(peer.Write(VqTransportFrame(VqIpcPacket(bId, "release b")) +
                           VqTransportFrame(VqIpcPacket(bId, "never"))));
    EXPECT_TRUE(peer.SeesEnd());
    /* Recorded as the delivery returns, after the close inside it. */
    EXPECT_TRUE(second.WaitPackets(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.Packets(), (std::vector<std::string>{"release a", "release b"}));
    EXPECT_TRUE(second.ClosedCodes().empty());

    // A close on the receiver thread must leave nothing behind that stops the next provider from
    // connecting and receiving.
    RecordingChannel third;
    ProviderHolder c(ServiceConf(listener.port()), third);
    ASSERT_EQ(c.result, 0);
    VqRawConnection again(listener.Accept());
    ASSERT_TRUE(again.Write(VqTransportFrame(VqIpcPacket(c.Id(), "hi"))));
    EXPECT_TRUE(third.WaitPackets(1));
}

TEST_F(TwoProviders, SendFailingInsideADeliveryClosesEveryProvider)
{
    /* a answers on the receiver thread after the peer has gone: the send
       fails there, the transport closes on its own thread and both
       channels are told. */
    std::atomic<int> result{0};
    first.onPacket = [&](const std::string&, const vqconspi::VqChannelProvider&) {
        // The receiver thread is busy in this very delivery and cannot notice the peer's end, so
        // the failure has to come from sending.
        result = a.SendUntilFailure("answer");
    };
    ASSERT_TRUE(peer.Write(VqTransportFrame(VqIpcPacket(a.Id(), "question"))));
    peer.Close();
    // RecordingChannel records a packet after onPacket returns, so this wait also guarantees that
    // result is set and both closings were reported.
    ASSERT_TRUE(first.WaitPackets(1));
    EXPECT_EQ(result.load(), VqIPCProvider::IPC_ERR_TRANSPORT);
    EXPECT_EQ(first.ClosedCodes(), std::vector<int>{-1});
    EXPECT_EQ(second.ClosedCodes(), std::vector<int>{-1});
    EXPECT_EQ(b.Send("closed"), VqIPCProvider::IPC_ERR_CLOSED);
}

TEST(IpcProvider, CloseWaitsForADeliveryOnAnotherThread)
{
    VqRawListener listener;
    RecordingChannel channel;
    ProviderHolder holder(ServiceConf(listener.port()), channel);
    VqRawConnection peer(listener.Accept());
    // A handshake between the threads: inside tells the test that the delivery has begun, leave
    // lets it end.
    std::atomic<bool> inside{false}, leave{false};
    channel.onPacket = [&](const std::string&, const vqconspi::VqChannelProvider&) {
        inside = true;
        while (!leave)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(peer.Write(VqTransportFrame(VqIpcPacket(holder.Id(), "slow"))));
    // The release must start while the delivery is running, or there would be nothing to wait for.
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> released{false};
    std::thread closer([&] {
        holder.Release();
        released = true;
    });
    // A close that did not wait would return well within this time and set released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released.load());
    leave = true;
    closer.join();
    EXPECT_TRUE(released.load());
    // The channel records the packet after onPacket returns, so the delivery still uses the
    // channel then. This is why the release has to wait for it.
    EXPECT_EQ(channel.Packets().size(), 1u);
}

} // namespace
