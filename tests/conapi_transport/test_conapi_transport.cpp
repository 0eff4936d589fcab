// The TCP/IP transport over real loopback connections: frame bytes, the
// receiver thread, closing and failed sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VqConModThread.h"
#include "VqRawPeer.h"
#include "VqTCPIPTransport.h"
#include "VqTransportTesting.h"

namespace {

using vqtcpiptr::VqTCPIPTransport;

// The bytes run 3, 10, 17 and so on, wrap at 256 (index 37 gives 262, stored as 6) and repeat
// after 256 places. A lost, doubled or shifted byte therefore shows up in a comparison.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

/* A transport connected to a raw peer, with a recording receiver. */
struct Connected {
    VqRawListener listener;
    // Declared before the transport and so destroyed after it, because the transport's thread may
    // call the receiver until the transport is gone.
    RecordingReceiver receiver;
    VqTCPIPTransport transport;
    VqRawConnection peer;

    // init connects before Accept is called. This works on one thread because the system completes
    // the connection in the listener's queue. The result is stored for the test to check.
    explicit Connected(bool withReceiver = true, int expected = 0, int max = 0)
    {
        const auto conf = LoopbackConf(listener.port(), expected, max);
        result = withReceiver ? transport.init(conf, receiver) : transport.init(conf);
        peer.Reset(listener.Accept());
    }
    int result = -100;
};

TEST(TcpipTransport, PayloadGoesOutBehindTheTenByteHeader)
{
    Connected c(false);
    ASSERT_EQ(c.result, 0);
    ASSERT_TRUE(c.peer.Ok());
    const std::string payload = Pattern(100);
    // The length 0x6E is 110, the header plus 100 payload bytes. The explicit 10 is needed because
    // the literal holds zero bytes.
    const std::string expected =
        std::string("\x01\x01\x00\x00\x00\x6E\x00\x00\x00\x00", 10) + payload;
    /* Room in front of the payload is used in place; without it the frame
       is built in a buffer of its own. */
    for (unsigned room : {0u, 9u, 10u, 37u}) {
        SCOPED_TRACE(room);
        // The filler must not appear on the wire. Room 9 is one byte too small for the header, and
        // room 10 fits it exactly.
        std::string buffer = std::string(room, '\xEE') + payload;
        ASSERT_EQ(c.transport.sendPacket(buffer.data(), room, 100), 0);
        EXPECT_EQ(c.peer.Read(110), expected);
    }
}

TEST(TcpipTransport, InitRefusesWrongSettingsAndStates)
{
    VqTCPIPTransport transport;
    char payload[16] = {};
    EXPECT_EQ(transport.sendPacket(payload, 10, 6), VqTCPIPTransport::TR_ERR_NOT_INITIALIZED);

    vqtcpiptr::VqTCPIPTransportConf other = LoopbackConf(1);
    other.transportId = 2;
    EXPECT_EQ(transport.init(other), VqTCPIPTransport::TR_ERR_BAD_CONF);

    /* Nothing listens on a port whose listener just closed. */
    unsigned port;
    {
        VqRawListener gone;
        port = gone.port();
    }
    // A refused init does not use the transport up: each further attempt gets an error of its own.
    EXPECT_EQ(transport.init(LoopbackConf(port)), VqTCPIPTransport::TR_ERR_CONNECT);
    /* A name the resolver refuses without asking anyone. */
    EXPECT_EQ(transport.init(
                  vqtcpiptr::VqTCPIPTransportConf(port, "bad host name", true, 126, true, 0, 0)),
              VqTCPIPTransport::TR_ERR_RESOLVE);

    // Closing is final: init is refused afterwards even though a listener is waiting.
    transport.closetr();
    VqRawListener listener;
    EXPECT_EQ(transport.init(LoopbackConf(listener.port())), VqTCPIPTransport::TR_ERR_CLOSED);
    EXPECT_EQ(transport.sendPacket(payload, 10, 6), VqTCPIPTransport::TR_ERR_CLOSED);
}

TEST(TcpipTransport, SettingsCompareWithoutTheSecondOption)
{
    const auto base = LoopbackConf(4000, 100, 200);
    vqtcpiptr::VqTCPIPTransportConf second = base;
    second.secondOption = 7;
    EXPECT_TRUE(base == second);

    std::vector<vqtcpiptr::VqTCPIPTransportConf> different(6, base);
    different[0].port = 4001;
    different[1].firstOption = false;
    different[2].thirdOption = false;
    different[3].expectedSize += 1;
    different[4].maxSize += 1;
    different[5] = vqtcpiptr::VqTCPIPTransportConf(4000, "localhost", true, 126, true, 100, 200);
    for (const auto& conf : different)
        EXPECT_FALSE(base == conf);
    // An empty address is stored as a null pointer, so the comparison has to cope with null on one
    // side.
    const vqtcpiptr::VqTCPIPTransportConf noAddress(4000, "", true, 126, true, 100, 200);
    EXPECT_EQ(noAddress.address, nullptr);
    EXPECT_FALSE(base == noAddress);
}

TEST(TcpipTransport, ReceiverThreadDeliversFramesHoweverTheyArrive)
{
    // The 3000-byte payload is past the expected size of 64 but stays below the cap of 4096.
    Connected c(true, 64, 4096);
    ASSERT_EQ(c.result, 0);
    EXPECT_NE(tid, 0ul);
    const std::string big = Pattern(3000); /* grows the first buffer */
    const std::string stream =
        VqTransportFrame("one") + VqTransportFrame("two") + VqTransportFrame(big);
    /* Dribbled in small writes, then two frames in one write. */
    for (size_t at = 0; at < stream.size(); at += 7) {
        // Seven bytes are fewer than the ten of a header, so even headers arrive in parts. The
        // pauses follow the writes up to offset 35, which take in both 13-byte frames and the
        // header of the third.
        ASSERT_TRUE(c.peer.Write(stream.substr(at, 7)));
        if (at < 40)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(c.peer.Write(VqTransportFrame("four") + VqTransportFrame("five")));
    ASSERT_TRUE(c.receiver.WaitPackets(5));
    EXPECT_EQ(c.receiver.Packets(), (std::vector<std::string>{"one", "two", big, "four", "five"}));
    EXPECT_FALSE(c.peer.SeesEnd(50));
}

struct EndingCase {
    const char* name;
    std::string bytes;
};

/* A stream that cannot be read on ends the receiver thread; nobody is
   told, the socket is shut down and the next send fails with -11, which
   the receiver hears about once. */
TEST(TcpipTransport, BadStreamEndsTheReceiverAndTheNextSendReports)
{
    // In the first case the stated length of 12 matches the bytes sent, so the version alone is
    // wrong. The last frame is 210 bytes long against a cap of 100.
    const std::vector<EndingCase> cases = {
        {"bad version", std::string("\x02\x01", 2) + VqBigEndian32(12) + std::string(6, '\0')},
        {"length below the header",
         std::string("\x01\x01", 2) + VqBigEndian32(3) + std::string(4, '\0')},
        {"over the cap", VqTransportFrame(std::string(200, 'x'))},
    };
    for (const EndingCase& ending : cases) {
        SCOPED_TRACE(ending.name);
        Connected c(true, 32, 100);
        ASSERT_EQ(c.result, 0);
        ASSERT_TRUE(
            c.peer.Write(VqTransportFrame("before") + ending.bytes + VqTransportFrame("after")));
        // Waiting for the end of the connection comes first, so that a missing "after" means it
        // was dropped and is not merely late.
        EXPECT_TRUE(c.peer.SeesEnd());
        EXPECT_EQ(c.receiver.Packets(), std::vector<std::string>{"before"});
        EXPECT_TRUE(c.receiver.ClosedCodes().empty());
        char buffer[20] = {};
        EXPECT_EQ(c.transport.sendPacket(buffer, 10, 10), VqTCPIPTransport::TR_ERR_FAILURE);
        EXPECT_EQ(c.receiver.ClosedCodes(), std::vector<int>{-11});
        EXPECT_EQ(c.transport.sendPacket(buffer, 10, 10), VqTCPIPTransport::TR_ERR_CLOSED);
        EXPECT_EQ(c.receiver.ClosedCodes().size(), 1u);
    }
}

TEST(TcpipTransport, PeerCloseEndsTheReceiverWithoutTellingIt)
{
    Connected c;
    ASSERT_EQ(c.result, 0);
    // A send right after the peer's close could still succeed. The pause below gives the thread
    // time to see the end of the stream and shut the socket down.
    c.peer.Close();
    /* The thread's end is not reported; the next send is. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(c.receiver.ClosedCodes().empty());
    char buffer[20] = {};
    EXPECT_EQ(c.transport.sendPacket(buffer, 10, 10), VqTCPIPTransport::TR_ERR_FAILURE);
    EXPECT_EQ(c.receiver.ClosedCodes(), std::vector<int>{-11});
}

TEST(TcpipTransport, CloseStopsABlockedReceiverWithoutCancelling)
{
    Connected c;
    ASSERT_EQ(c.result, 0);
    ASSERT_TRUE(c.peer.Write(VqTransportFrame("x")));
    ASSERT_TRUE(c.receiver.WaitPackets(1));
    /* The receiver thread now waits in recv; closing ends and joins it. */
    const auto start = std::chrono::steady_clock::now();
    c.transport.closetr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(c.peer.SeesEnd());
    // Closing from this side is not reported to the receiver, unlike a failed send.
    EXPECT_TRUE(c.receiver.ClosedCodes().empty());
    c.transport.closetr(); /* again: nothing */
}

TEST(TcpipTransport, CloseEndsASendBlockedByAPeerThatDoesNotRead)
{
    Connected c(false);
    ASSERT_EQ(c.result, 0);
    std::atomic<int> result{1};
    std::thread sender([&] {
        std::string big(8 << 20, 'z'); /* far more than the socket buffers hold */
        result = c.transport.sendPacket(&big[0] + 10, 0, static_cast<unsigned>(big.size() - 10));
    });
    // Gives the sender time to fill the socket buffers and block. closetr must then end that send
    // without waiting for it to finish, as the peer never reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.transport.closetr();
    sender.join();
    EXPECT_NE(result.load(), 0);
}

TEST(TcpipTransport, ReleasedInsideItsOwnDeliveryIsFreedWhenTheThreadEnds)
{
    VqRawListener listener;
    RecordingReceiver receiver;
    auto* transport = vqtrapi::VqTransport::makeTransport(LoopbackConf(listener.port()));
    ASSERT_NE(transport, nullptr);
    std::atomic<bool> released{false};
    receiver.onPacket = [&](const std::string&, const vqtrapi::VqTransport& from) {
        // This runs on the receiver thread, which cannot join itself, so the freeing has to wait
        // until that thread ends. The test must not use its transport pointer after this call.
        vqtrapi::VqTransport::releaseTransport(const_cast<vqtrapi::VqTransport*>(&from));
        released = true;
    };
    ASSERT_EQ(transport->init(LoopbackConf(listener.port()), receiver), 0);
    VqRawConnection peer(listener.Accept());
    /* The second frame is never delivered: the transport is closed. */
    ASSERT_TRUE(peer.Write(VqTransportFrame("bye") + VqTransportFrame("late")));
    EXPECT_TRUE(peer.SeesEnd());
    /* Recorded as the delivery returns; the thread then frees the transport. */
    EXPECT_TRUE(receiver.WaitPackets(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(released.load());
    // RecordingReceiver copies the packet before it runs onPacket, so "bye" is still recorded
    // although its transport was released meanwhile.
    EXPECT_EQ(receiver.Packets(), std::vector<std::string>{"bye"});
}

TEST(TcpipTransport, ReceiverRegisteredLaterStartsTheThread)
{
    Connected c(false);
    ASSERT_EQ(c.result, 0);
    // No thread reads yet, so this frame waits in the socket until registering a receiver starts
    // one.
    ASSERT_TRUE(c.peer.Write(VqTransportFrame("early")));
    ASSERT_EQ(c.transport.registerPacketReceiver(c.receiver), 0);
    ASSERT_TRUE(c.receiver.WaitPackets(1));
    c.transport.unregisterPacketReceiver();
    ASSERT_TRUE(c.peer.Write(VqTransportFrame("unheard")));
    // There is no event to wait for, so a fixed pause gives a wrong delivery time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.receiver.Packets(), std::vector<std::string>{"early"});
}

TEST(ConModThread, StartsOnceAndJoins)
{
    // Static because the thread function is a lambda without captures and could not reach a local
    // counter.
    static std::atomic<int> runs{0};
    vqconapiutils::ConModThread thread(
        [](void*) -> void* {
            ++runs;
            return nullptr;
        },
        nullptr);
    EXPECT_FALSE(thread.isCurrent());
    ASSERT_EQ(thread.start(), 0);
    // A second start reports success without running the function again, as the count of 1 after
    // the join shows.
    EXPECT_EQ(thread.start(), 0);
    EXPECT_EQ(thread.join(), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(thread.getId(), 0ul);
}

} // namespace
