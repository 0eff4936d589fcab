/*
 * Tests sending and receiving messages over TCP, each framed by a four-byte big-endian length,
 * together with the buffer functions they depend on. A loopback pair supplies the two ends;
 * scripted peers write from their own thread, in pieces and with pauses, while the test thread
 * receives. Receiving gives the payload size on success, 0 for a refused frame or a closed peer,
 * and separate codes for time-out and socket error. The time-out covers the whole frame, and the
 * buffer form grows its buffer only within that buffer's limit.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VqAgentTliIO.h"
#include "VqLoopbackSockets.h"
#include "VqTliBuffer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Puts the highest byte first whatever the host's byte order: 5 becomes 0, 0, 0, 5, and 0x80000005
// becomes 0x80, 0, 0, 5.
Bytes BE32(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// The length counts the payload only, so Frame("ab") is 6 bytes: 0, 0, 0, 2, 'a', 'b'.
Bytes Frame(const std::string& payload)
{
    Bytes f = BE32(static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

/* One write of a scripted peer, after a pause. */
struct Step {
    // If empty, the step only waits.
    Bytes bytes;
    int pauseMs;
};

/* Plays steps on a socket from its own thread; optionally closes it after. */
class ScriptedPeer {
public:
    // The descriptor is taken by reference so that closing it can also set the owner's copy to -1
    // and prevent a second close; it must outlive this object. The steps are copied into the
    // thread because the parameter ends with the constructor.
    ScriptedPeer(int& fd, std::vector<Step> steps, bool closeAfter)
        : m_thread([&fd, steps, closeAfter] {
              for (const Step& s : steps) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
                  // MSG_NOSIGNAL turns a vanished receiver into an error instead of a SIGPIPE that
                  // would end the process. The script then stops, without the close.
                  if (!s.bytes.empty() && ::send(fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL) < 0)
                      return;
              }
              if (closeAfter) {
                  ::close(fd);
                  fd = -1;
              }
          })
    {
    }
    // Waits for the whole script, pauses included. Tests put the peer in an inner block so that
    // the thread is finished with the descriptor before the pair goes away.
    ~ScriptedPeer() { m_thread.join(); }

private:
    std::thread m_thread;
};

/* The bytes of a frame sent one at a time with a pause before each. */
std::vector<Step> Trickle(const Bytes& bytes, int pauseMs)
{
    // The pause also precedes the first byte, so Trickle(Frame("xxxxxxx"), 20) sends 11 bytes over
    // at least 220 ms.
    std::vector<Step> steps;
    for (unsigned char b : bytes)
        steps.push_back({{b}, pauseMs});
    return steps;
}

Bytes ReadAvailable(int fd)
{
    Bytes out(65536);
    // Does not wait. No data, an error and a closed peer all give an empty result, so this can
    // show only that nothing has arrived.
    ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

TEST(FramedSend, WritesTheLengthInFrontAndSendsOneFrame)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char* data = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(5));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "hello", 5);

    EXPECT_EQ(VqAgentTli_TCPSendMsg(&pair.client, data, 5), 5);
    // The sender writes the length into the four bytes in front of the payload, so the pointer
    // must come from VqAgentTli_AllocateBuffer, which reserves them.
    EXPECT_EQ(Bytes(data - 4, data), (Bytes{0, 0, 0, 5}));
    VqAgentTli_FreeBuffer(data);

    char got[9];
    ASSERT_EQ(::recv(pair.server, got, sizeof got, MSG_WAITALL), 9);
    EXPECT_EQ(Bytes(got, got + 9), (Bytes{0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}));
}

TEST(FramedSend, LargeFrameToASlowReaderArrivesWhole)
{
    // Far more than the socket buffers hold, so the sender sees partial sends.
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    const int n = 8 * 1024 * 1024;
    unsigned char* data = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(n));
    ASSERT_NE(data, nullptr);
    // The values repeat only every 256 bytes, so a piece sent twice or at a wrong offset is likely
    // to show in the comparison. The largest product, about 260 million, fits an int.
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 7);

    Bytes received;
    // The reader has to run alongside the sender: with nobody reading, the send would block once
    // the socket buffers were full.
    std::thread reader([&] {
        unsigned char chunk[4096];
        for (;;) {
            ssize_t got = ::recv(pair.server, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            received.insert(received.end(), chunk, chunk + got);
            // The connection stays open, so the reader stops by count; one more recv would wait
            // for good.
            if (received.size() == static_cast<size_t>(n) + 4)
                break;
        }
    });
    int rc = VqAgentTli_TCPSendMsg(&pair.client, data, n);
    reader.join();

    EXPECT_EQ(rc, n);
    ASSERT_EQ(received.size(), static_cast<size_t>(n) + 4);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 4), BE32(n));
    EXPECT_EQ(std::memcmp(received.data() + 4, data, n), 0);
    VqAgentTli_FreeBuffer(data);
}

TEST(FramedSend, PeerThatClosedGivesAnErrorNotSigpipe)
{
    // SIGPIPE keeps its default action here: a send without protection
    // against it would end the test process.
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    pair.CloseServer();
    unsigned char* data = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(1024));
    int rc = 0;
    // The first sends after the peer's close can still succeed, because the kernel accepts the
    // data before the reset comes back. Up to 200 tries 5 ms apart allow about a second for the
    // error to appear.
    for (int i = 0; i < 200 && rc != -1; ++i) {
        rc = VqAgentTli_TCPSendMsg(&pair.client, data, 1024);
        if (rc != -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The error is fetched before the buffer is freed, since the calls in between could change
    // errno.
    int error = VqAgentTli_GetLastError();
    VqAgentTli_FreeBuffer(data);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(FramedSend, RefusesBadArguments)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char* data = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(8));
    EXPECT_EQ(VqAgentTli_TCPSendMsg(&pair.client, data, -1), -1);
    // Four length bytes on top of INT_MAX would overflow an int, so the size is refused before the
    // 8-byte block is read.
    EXPECT_EQ(VqAgentTli_TCPSendMsg(&pair.client, data, INT_MAX), -1);
    EXPECT_EQ(VqAgentTli_GetLastError(), EINVAL);
    EXPECT_EQ(VqAgentTli_TCPSendMsg(nullptr, data, 8), -1);
    EXPECT_EQ(VqAgentTli_TCPSendMsg(&pair.client, nullptr, 8), -1);
    VqAgentTli_FreeBuffer(data);
    // A refused call must not have sent even the length, or the peer would wait for a payload that
    // never comes.
    EXPECT_TRUE(ReadAvailable(pair.server).empty());
}

/* What a scripted peer writes and what a fixed-buffer receive of 1020 bytes
   with a 2-second time-out makes of it. */
struct StreamCase {
    const char* name;
    std::vector<Step> steps;
    bool closeAfter;
    // The payload size, 0 for a refused frame or a closed peer, or the time-out code.
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ReceiveStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReceiveStream, GivesTheExpectedResult)
{
    const StreamCase& c = GetParam();
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char buf[1020];
    int rc;
    {
        // The end of the block joins the peer, so its script has finished before the result is
        // judged.
        ScriptedPeer peer(pair.server, c.steps, c.closeAfter);
        rc = VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, 2);
    }
    EXPECT_EQ(rc, c.expected);
    if (c.expected > 0) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), rc), std::string(c.expected, 'x'));
    }
}

// The rows pin both sides of each limit: 1020 bytes fit and 1021 are refused. In HighBitSet five
// payload bytes do follow, so code that dropped the top bit of 0x80000005 would wrongly return 5.
// A peer that closes gives 0 at whatever point it does so, while one that stays silent gives the
// time-out.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveStream,
    ::testing::Values(
        StreamCase{"Whole", {{Frame("xxxxx"), 0}}, false, 5},
        StreamCase{"SingleBytesWithPauses", Trickle(Frame("xxxxxxx"), 20), false, 7},
        StreamCase{"LengthThenPayloadLater", {{BE32(3), 0}, {Bytes(3, 'x'), 100}}, false, 3},
        StreamCase{"ExactlyTheBufferSize", {{Frame(std::string(1020, 'x')), 0}}, false, 1020},
        StreamCase{"OneOverTheBufferSize", {{Frame(std::string(1021, 'x')), 0}}, false, 0},
        StreamCase{"ZeroLength", {{BE32(0), 0}}, false, 0},
        StreamCase{"HighBitSet", {{BE32(0x80000005u), 0}, {Bytes(5, 'x'), 0}}, false, 0},
        StreamCase{"AllOnesLength", {{BE32(0xFFFFFFFFu), 0}}, false, 0},
        StreamCase{"CloseBeforeAnything", {}, true, 0},
        StreamCase{"CloseInsideTheLength", {{Bytes{0, 0}, 0}}, true, 0},
        StreamCase{"CloseInsideThePayload", {{BE32(10), 0}, {Bytes(4, 'x'), 0}}, true, 0},
        StreamCase{"StallAfterTheLength", {{BE32(10), 0}}, false, VQ_TLI_RECV_TIMEOUT},
        StreamCase{"NothingAtAll", {}, false, VQ_TLI_RECV_TIMEOUT}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(FramedReceive, RefusedFrameLeavesItsPayloadUnread)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    Bytes frame = Frame(std::string(1021, 'p'));
    ASSERT_EQ(::send(pair.server, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    unsigned char buf[1020];
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, 2), 0);
    // Only the four length bytes were consumed, so all 1021 payload bytes are still queued. The
    // stream is then no longer at the start of a frame, and another framed receive would read
    // payload as a length.
    char next[1021];
    EXPECT_EQ(::recv(pair.client, next, sizeof next, MSG_WAITALL), 1021);
    EXPECT_EQ(next[0], 'p');
}

TEST(FramedReceive, StallAfterTheLengthTimesOutWithinTheTimeout)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    Bytes length = BE32(10);
    ASSERT_EQ(::send(pair.server, length.data(), 4, 0), 4);
    unsigned char buf[64];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, 1), VQ_TLI_RECV_TIMEOUT);
    long elapsed = ElapsedMs(start);
    // The lower bound shows that the call really waited; it lies below 1000 ms to allow for timer
    // tolerance.
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 3000);
}

TEST(FramedReceive, TricklingPeerCannotStretchTheTimeout)
{
    // Each byte comes well within the time-out, the whole frame does not.
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char buf[64];
    int rc;
    long elapsed;
    {
        // Ten bytes at 250 ms each take 2.5 seconds. A time-out restarted for each byte would
        // never expire, whereas one deadline for the frame ends the call after 1 second.
        ScriptedPeer peer(pair.server, Trickle(Frame("xxxxxx"), 250), true);
        Clock::time_point start = Clock::now();
        rc = VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, 1);
        // Measured inside the block, because the peer's destructor waits for the rest of the
        // script and would add to the time.
        elapsed = ElapsedMs(start);
    }
    EXPECT_EQ(rc, VQ_TLI_RECV_TIMEOUT);
    EXPECT_LT(elapsed, 2000);
}

TEST(FramedReceive, NegativeTimeoutOnlyChecks)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char buf[64];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, -1), VQ_TLI_RECV_TIMEOUT);
    EXPECT_LT(ElapsedMs(start), 500);

    Bytes frame = Frame("ab");
    ASSERT_EQ(::send(pair.server, frame.data(), frame.size(), 0), 6);
    // A negative time-out does not wait for data to arrive, so the test first polls until the
    // frame is there.
    pollfd p = {pair.client, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, -1), 2);
}

TEST(FramedReceive, ZeroTimeoutBlocksUntilData)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char buf[64];
    int rc;
    {
        // The 300 ms pause makes the receive start on an empty socket; a time-out of 0 has to wait
        // here, not return at once.
        ScriptedPeer peer(pair.server, {{Frame("late"), 300}}, false);
        rc = VqAgentTli_TCPReceiveMsg(&pair.client, buf, sizeof buf, 0);
    }
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "late");
}

TEST(FramedReceive, SocketErrorGivesMinusOne)
{
    // A copy of standard input is an open descriptor but normally no socket, which gives ENOTSOCK
    // instead of the error for a closed one.
    int notASocket = ::dup(0);
    unsigned char buf[8];
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&notASocket, buf, sizeof buf, 0), VQ_TLI_RECV_ERROR);
    EXPECT_EQ(VqAgentTli_GetLastError(), ENOTSOCK);
    ::close(notASocket);
    int closed = -1;
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&closed, buf, sizeof buf, 1), VQ_TLI_RECV_ERROR);
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(nullptr, buf, sizeof buf, 1), VQ_TLI_RECV_ERROR);
    EXPECT_EQ(VqAgentTli_TCPReceiveMsg(&closed, nullptr, 8, 1), VQ_TLI_RECV_ERROR);
}

TEST(FramedReceiveBuf, GrowsTheBufferToTheFrame)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    std::string payload(100000, 'q');
    // The last byte differs from the rest, so a copy that stops short or ends in the wrong place
    // is noticed.
    payload[99999] = 'z';
    Bytes frame = Frame(payload);
    CVqTliBuffer buf;
    int rc;
    {
        ScriptedPeer peer(pair.server, {{frame, 0}}, false);
        rc = VqAgentTli_TCPReceiveBuf(&pair.client, &buf, 2);
    }
    ASSERT_EQ(rc, 100000);
    EXPECT_EQ(buf.GetDataLength(), 100000);
    EXPECT_GE(buf.GetBufferSize(), 100000);
    EXPECT_EQ(std::memcmp(buf.GetBuffer(), payload.data(), payload.size()), 0);
}

TEST(FramedReceiveBuf, FrameAboveTheLimitIsRefusedUnread)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    // The argument is the limit the buffer may grow to, not its initial size, which is why the
    // size is still 0 after the refusal.
    CVqTliBuffer buf(40000);
    Bytes frame = Frame(std::string(40001, 'r'));
    // Only the length is sent. Payload left over from the refused frame would otherwise be read as
    // the length of the next one.
    ASSERT_EQ(::send(pair.server, frame.data(), 4, 0), 4);
    EXPECT_EQ(VqAgentTli_TCPReceiveBuf(&pair.client, &buf, 2), 0);
    EXPECT_EQ(buf.GetDataLength(), 0);
    EXPECT_EQ(buf.GetBufferSize(), 0) << "nothing may be allocated for a refused frame";

    frame = Frame(std::string(40000, 'r'));
    ASSERT_EQ(::send(pair.server, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    // Exactly the limit is accepted, and the earlier refusal has not spoiled the buffer or the
    // connection.
    EXPECT_EQ(VqAgentTli_TCPReceiveBuf(&pair.client, &buf, 2), 40000);
}

TEST(FramedReceiveBuf, PartialFrameLeavesNoData)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqTliBuffer buf(CVqTliBuffer::kMaxAllowedSize, 0);
    // A stale length is planted: after 20 of 50 bytes the buffer must report 0, neither 77 nor 20.
    buf.SetDataLength(77);
    int rc;
    {
        ScriptedPeer peer(pair.server, {{BE32(50), 0}, {Bytes(20, 'x'), 0}}, true);
        rc = VqAgentTli_TCPReceiveBuf(&pair.client, &buf, 2);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(buf.GetDataLength(), 0);
}

TEST(TCPReceiveCall, OneCallReturnsWhatIsThere)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    unsigned char buf[64];
    EXPECT_EQ(TCPReceive(pair.client, buf, sizeof buf, 1), VQ_TLI_RECV_TIMEOUT);
    ASSERT_EQ(::send(pair.server, "abc", 3, 0), 3);
    // Three bytes come back although 64 were asked for: this call does not loop to fill the buffer
    // and knows nothing of frames.
    EXPECT_EQ(TCPReceive(pair.client, buf, sizeof buf, 2), 3);
    pair.CloseServer();
    EXPECT_EQ(TCPReceive(pair.client, buf, sizeof buf, 2), 0);
}

TEST(TliBuffers, AllocateGivesAZeroedBlockWithFrontBytes)
{
    unsigned char* p = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(100));
    ASSERT_NE(p, nullptr);
    // The block starts four bytes before the returned pointer, so a payload of 100 means 104
    // usable bytes, all zero.
    EXPECT_EQ(Bytes(p - 4, p + 100), Bytes(104, 0));
    std::memset(p - 4, 0xEE, 104); // the whole block belongs to the caller
    VqAgentTli_FreeBuffer(p);

    // A payload of 0 still gets a block, so null always means failure here; freeing null is
    // allowed.
    unsigned char* empty = static_cast<unsigned char*>(VqAgentTli_AllocateBuffer(0));
    EXPECT_NE(empty, nullptr);
    VqAgentTli_FreeBuffer(empty);
    VqAgentTli_FreeBuffer(nullptr);
}

TEST(TliBuffers, AllocateRefusesSizesThatWouldOverflow)
{
    // INT_MAX - 3 is the smallest size that overflows once the four front bytes are added.
    for (int n : {-1, INT_MIN, INT_MAX, INT_MAX - 3})
        EXPECT_EQ(VqAgentTli_AllocateBuffer(n), nullptr) << n;
}

TEST(TliBasics, FixedResults)
{
    EXPECT_EQ(VqAgentTli_Init(), 1);
    EXPECT_EQ(VqAgentTli_UnInit(), 1);
    EXPECT_EQ(VqAgentTli_GetCipherStrength(), 128);
    // The last error is simply errno, so a caller must fetch it before another call overwrites it.
    errno = ETIMEDOUT;
    EXPECT_EQ(VqAgentTli_GetLastError(), ETIMEDOUT);
}
