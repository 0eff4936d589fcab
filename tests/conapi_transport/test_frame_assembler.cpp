// Reassembly of transport frames from a stream cut anywhere, and the sizes
// of the receive buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "VqFrameAssembler.h"
#include "VqFrameFeed.h"
#include "VqRawPeer.h"
#include "VqTCPIPTransport.h"

namespace {

using Result = VqFrameAssembler::Result;

// Pieces of one byte put a cut at every position of the stream, inside headers as well as
// payloads.
std::vector<std::string> Bytes(const std::string& stream)
{
    std::vector<std::string> pieces;
    for (char c : stream)
        pieces.emplace_back(1, c);
    return pieces;
}

// A bare ten-byte header: two version bytes, the length in big-endian order and four zero bytes.
// The length counts the header too, so Header(12) announces two payload bytes. Tests use it for
// lengths and versions that do not fit what follows.
std::string Header(uint32_t length, const char* version = "\x01\x01")
{
    return std::string(version, 2) + VqBigEndian32(length) + std::string(4, '\0');
}

TEST(FrameSizes, FirstBufferAndCapFollowTheSettings)
{
    const unsigned kCap = VqFrameAssembler::SIZE_CAP;
    EXPECT_EQ(kCap, 1049624576u);
    // Zero, a negative setting and anything past the cap all give the full cap; 1049624577 is the
    // first value above it.
    EXPECT_EQ(VqFrameAssembler::Cap(0), kCap);
    EXPECT_EQ(VqFrameAssembler::Cap(-5), kCap);
    EXPECT_EQ(VqFrameAssembler::Cap(1049624577), kCap);
    EXPECT_EQ(VqFrameAssembler::Cap(INT_MAX), kCap);
    EXPECT_EQ(VqFrameAssembler::Cap(4096), 4096u);
    EXPECT_EQ(VqFrameAssembler::Cap(3), 10u); /* never below one header */

    // A setting of zero or less is a distance on top of the default 524340, so -10 gives 524350.
    // For INT_MIN the sum is 2147483648 + 524340, which passes the cap and is cut down to it.
    EXPECT_EQ(VqFrameAssembler::FirstSize(0, kCap), 524340u);
    EXPECT_EQ(VqFrameAssembler::FirstSize(-10, kCap), 524350u);
    EXPECT_EQ(VqFrameAssembler::FirstSize(INT_MIN, kCap), kCap); /* no wrap */
    EXPECT_EQ(VqFrameAssembler::FirstSize(2000, kCap), 2000u);
    EXPECT_EQ(VqFrameAssembler::FirstSize(2000, 1000), 1000u); /* never above the cap */
    EXPECT_EQ(VqFrameAssembler::FirstSize(0, 4096), 4096u);
}

TEST(FrameSizes, ConfigurationAddsTheHeaderWithoutWrapping)
{
    // With positive settings both sizes grow by the ten header bytes: 100 becomes 110 and 200
    // becomes 210.
    const vqtcpiptr::VqTCPIPTransportConf plain(1, "h", true, 126, true, 100, 200);
    EXPECT_EQ(plain.expectedSize, 110);
    EXPECT_EQ(plain.maxSize, 210);
    // A zero expected size becomes -10, the value FirstSize turns into 524350 above. A zero
    // maximum stays 0, which Cap reads as the full cap; adding ten there would leave room for one
    // bare header.
    const vqtcpiptr::VqTCPIPTransportConf none(1, "h", true, 126, true, 0, 0);
    EXPECT_EQ(none.expectedSize, -10);
    EXPECT_EQ(none.maxSize, 0);
    // Below zero the expected size moves ten further down, -5 to -15, while the maximum is kept as
    // given.
    const vqtcpiptr::VqTCPIPTransportConf negative(1, "h", true, 126, true, -5, -5);
    EXPECT_EQ(negative.expectedSize, -15);
    EXPECT_EQ(negative.maxSize, -5);
    // INT_MAX + 10 does not fit an int, so both sizes stay at INT_MAX; in the same way INT_MIN
    // below is not lowered by ten.
    const vqtcpiptr::VqTCPIPTransportConf huge(1, "h", true, 126, true, INT_MAX, INT_MAX);
    EXPECT_EQ(huge.expectedSize, INT_MAX);
    EXPECT_EQ(huge.maxSize, INT_MAX);
    const vqtcpiptr::VqTCPIPTransportConf tiny(1, "h", true, 126, true, INT_MIN, INT_MIN);
    EXPECT_EQ(tiny.expectedSize, INT_MIN);
}

// One stream for the assembler: the pieces are fed in order, payloads lists the frames that must
// come out before it stops, and end is the result it stops with.
struct ReassemblyCase {
    const char* name;
    unsigned firstSize;
    unsigned cap;
    std::vector<std::string> pieces;
    std::vector<std::string> payloads;
    Result end;
};

TEST(FrameReassembly, StreamsCutAnywhere)
{
    const std::string big(1000, 'b');
    // With its header this payload fills 512 bytes, exactly the cap of the rows that use it; one
    // more character makes 513 and must give OVER_LIMIT.
    const std::string atCap(512 - 10, 'c');
    // The frames take 11 and 13 bytes. Cuts after 4 and 14 bytes fall inside the first header and
    // three bytes into the second.
    const std::string two = VqTransportFrame("a") + VqTransportFrame("bcd");
    // NEED_MORE is the normal end: the input ran out with no error. In the row with a too short
    // length, Header(12) takes "ab" as its payload, and the following 0x07 is then read as a
    // version byte, hence BAD_VERSION. In the last row a 16-byte frame and five bytes of the next
    // fit the 24-byte buffer, but two whole frames need 32, so the rest of the second has no room
    // behind the first.
    const std::vector<ReassemblyCase> cases = {
        {"one-byte dribble",
         64,
         4096,
         Bytes(VqTransportFrame("hello")),
         {"hello"},
         Result::NEED_MORE},
        {"two frames in one read", 64, 4096, {two}, {"a", "bcd"}, Result::NEED_MORE},
        {"cut inside a header",
         64,
         4096,
         {two.substr(0, 4), two.substr(4, 10), two.substr(14)},
         {"a", "bcd"},
         Result::NEED_MORE},
        {"empty payload",
         64,
         4096,
         {VqTransportFrame("") + VqTransportFrame("x")},
         {"", "x"},
         Result::NEED_MORE},
        {"growth within the cap", 32, 4096, Bytes(VqTransportFrame(big)), {big}, Result::NEED_MORE},
        {"growth to exactly the cap",
         32,
         512,
         {VqTransportFrame(atCap)},
         {atCap},
         Result::NEED_MORE},
        {"past the cap",
         32,
         512,
         {VqTransportFrame("ok") + VqTransportFrame(atCap + "x")},
         {"ok"},
         Result::OVER_LIMIT},
        {"bad version",
         64,
         4096,
         {VqTransportFrame("first") + Header(12, "\x01\x02") + "zz"},
         {"first"},
         Result::BAD_VERSION},
        {"length promises more than comes",
         64,
         4096,
         {Header(110) + std::string(20, 'q')},
         {},
         Result::NEED_MORE},
        {"length shorter than what follows",
         64,
         4096,
         {Header(12) + "ab" + "\x07junk-junk"},
         {"ab"},
         Result::BAD_VERSION},
        {"frames move to the front",
         24,
         4096,
         {VqTransportFrame("123456") + VqTransportFrame("abcdef").substr(0, 5),
          VqTransportFrame("abcdef").substr(5)},
         {"123456", "abcdef"},
         Result::NEED_MORE},
    };
    for (const ReassemblyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VqFrameOutcome outcome = VqFeedFrames(c.firstSize, c.cap, c.pieces);
        EXPECT_EQ(outcome.payloads, c.payloads);
        EXPECT_EQ(outcome.end, c.end);
        // This holds for the refused streams too: a length past the cap must not enlarge the
        // buffer first.
        EXPECT_LE(outcome.largestBuffer, c.cap);
    }
}

TEST(FrameReassembly, LengthsShorterThanTheHeaderStopTheStream)
{
    // A length counts its own ten-byte header, so 0 to 9 are impossible and 10 is the empty
    // payload. The valid frame behind the bad header must not be delivered, since its start can no
    // longer be known.
    for (uint32_t length = 0; length < 10; ++length) {
        SCOPED_TRACE(length);
        const VqFrameOutcome outcome =
            VqFeedFrames(64, 4096, {Header(length) + VqTransportFrame("never")});
        EXPECT_TRUE(outcome.payloads.empty());
        EXPECT_EQ(outcome.end, Result::BAD_LENGTH);
    }
}

TEST(FrameReassembly, BufferGrowsOnlyForALongerFrame)
{
    const std::string stream =
        VqTransportFrame("short") + VqTransportFrame(std::string(300, 'l')) + VqTransportFrame("s");
    const VqFrameOutcome outcome = VqFeedFrames(64, 4096, Bytes(stream));
    ASSERT_EQ(outcome.payloads.size(), 3u);
    // The long frame is 300 + 10 = 310 bytes and the buffer grows to that plus ten more, 320. The
    // short frames, 15 and 11 bytes, fit the first 64 and cause no growth.
    EXPECT_EQ(outcome.largestBuffer, 310u + 10u);
}

} // namespace
