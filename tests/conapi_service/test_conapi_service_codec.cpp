// The local connection-API service's own codec: the bytes it writes and what
// its decoder and frame reader refuse.

#include <gtest/gtest.h>

#include "VqTestConApiCodec.h"

namespace {

// Takes ints so that byte lists can be written without casts; each value is cut to its low eight
// bits.
VqTestBytes Hex(std::initializer_list<int> bytes)
{
    VqTestBytes out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

VqTestBytes Cat(VqTestBytes a, const VqTestBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ConApiServiceCodec, ThreeLayersAroundAFiveByteMessage)
{
    // Each length counts its own header and everything inside it: the channel packet is 19 + 5 =
    // 0x18, the IPC packet 19 + 24 = 0x2B and the frame 10 + 43 = 0x35.
    const VqTestBytes wire = VqTestWire(7, kVqTestStandalone, 0, 0, VqTestText("hello"));
    const VqTestBytes expected =
        Cat(Hex({1, 1, 0, 0, 0, 0x35, 0, 0, 0, 0,                              // frame
                 1, 1, 0, 0, 0, 0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,   // IPC
                 1, 1, 0, 0, 0, 0x18, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), // channel
            VqTestText("hello"));
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(VqTestFrame(VqTestBytes(100, 0xAB)).size(), 110u);

    // An empty payload leaves the bare 19-byte header. Numbers go out with the high byte first, so
    // 2500 ends the packet as 0x09, 0xC4.
    const VqTestBytes request = VqTestChannelPacket(kVqTestRequest, 0x01020304, 2500, {});
    EXPECT_EQ(request, Hex({1, 1, 0, 0, 0, 19, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0x09, 0xC4}));
    // A header form writes its fields as given, even where they contradict the bytes: this frame
    // is ten bytes long but states 3. The next tests build malformed packets this way.
    VqTestHeaderForm lying;
    lying.version[1] = 2;
    lying.length = 3;
    EXPECT_EQ(VqTestFrame({}, lying), Hex({1, 2, 0, 0, 0, 3, 0, 0, 0, 0}));
}

TEST(ConApiServiceCodec, DecoderRefusesEveryMalformedLayer)
{
    const VqTestBytes channel = VqTestChannelPacket(kVqTestRequest, 5, 9, VqTestText("abc"));
    VqTestChannelMessage message;
    std::string error;
    const VqTestBytes good = VqTestIpcPacket(3, channel);
    ASSERT_TRUE(VqTestDecodeFramePayload(good.data(), good.size(), message, error)) << error;
    EXPECT_EQ(message.providerId, 3u);
    EXPECT_EQ(message.type, kVqTestRequest);
    EXPECT_EQ(message.messageId, 5u);
    EXPECT_EQ(message.timeoutMs, 9u);
    EXPECT_EQ(VqTestString(message.payload), "abc");

    VqTestHeaderForm badVersion;
    badVersion.version[0] = 2;
    // The whole IPC packet is 19 + 22 = 41 bytes, so 42 claims one byte more than is there.
    VqTestHeaderForm longLength;
    longLength.length = 19 + 22 + 1;
    // 20 still covers the 19 header bytes, but the channel packet has 22, so the decoder must
    // compare the length with the bytes it holds.
    VqTestHeaderForm shortLength;
    shortLength.length = 20;
    // Both cuts to 18 bytes end one byte short of a 19-byte header, once in the IPC layer and once
    // in the channel layer.
    const VqTestBytes cases[] = {
        VqTestBytes(good.begin(), good.begin() + 18),
        VqTestIpcPacket(3, channel, badVersion),
        VqTestIpcPacket(3, channel, longLength),
        VqTestIpcPacket(3, VqTestBytes(channel.begin(), channel.begin() + 18)),
        VqTestIpcPacket(3,
                        VqTestChannelPacket(kVqTestRequest, 5, 9, VqTestText("abc"), badVersion)),
        VqTestIpcPacket(3,
                        VqTestChannelPacket(kVqTestRequest, 5, 9, VqTestText("abc"), shortLength)),
    };
    for (const VqTestBytes& bytes : cases)
        EXPECT_FALSE(VqTestDecodeFramePayload(bytes.data(), bytes.size(), message, error))
            << "case of " << bytes.size() << " bytes";
}

TEST(ConApiServiceCodec, FrameReaderCutsStreamsAndStopsAtBrokenFrames)
{
    const VqTestBytes a = VqTestFrame(VqTestText("first"));
    const VqTestBytes b = VqTestFrame(VqTestText("second"));
    {
        CVqTestFrameReader reader(1000);
        const VqTestBytes both = Cat(a, b);
        VqTestBytes frame, payload;
        std::string error;
        for (std::uint8_t byte : both) // one byte at a time, then both at once
            reader.Append(&byte, 1);
        // All bytes are appended by now, yet each Next hands out one frame and keeps the rest; an
        // emptied reader answers NeedMore, not Broken.
        ASSERT_EQ(reader.Next(frame, payload, error), CVqTestFrameReader::Frame);
        EXPECT_EQ(frame, a);
        ASSERT_EQ(reader.Next(frame, payload, error), CVqTestFrameReader::Frame);
        EXPECT_EQ(VqTestString(payload), "second");
        EXPECT_EQ(reader.Next(frame, payload, error), CVqTestFrameReader::NeedMore);
    }
    VqTestHeaderForm badVersion;
    badVersion.version[1] = 0;
    VqTestHeaderForm tooShort;
    tooShort.length = 9;
    // 9 is one less than the frame header itself, and the last frame takes 1000 + 10 bytes against
    // a limit of 1000.
    const VqTestBytes broken[] = {VqTestFrame({}, badVersion), VqTestFrame({}, tooShort),
                                  VqTestFrame(VqTestBytes(1000, 0))};
    for (const VqTestBytes& bytes : broken) {
        CVqTestFrameReader reader(1000);
        reader.Append(bytes.data(), bytes.size());
        VqTestBytes frame, payload;
        std::string error;
        EXPECT_EQ(reader.Next(frame, payload, error), CVqTestFrameReader::Broken);
        EXPECT_FALSE(error.empty());
    }
}
