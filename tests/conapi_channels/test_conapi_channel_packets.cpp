// Channel packets the service writes with short and lying lengths, bad
// versions and unknown types: each is dropped, and the channel goes on.

#include "VqChannelTesting.h"

// Each case writes one bad packet on a connection that has already carried "hi", then sends a good
// message behind it. When that message arrives the bad packet has been handled, so its trace can
// be checked without a further wait.
TEST_F(VqChannelTest, MalformedChannelPacketsAreDroppedAndTheChannelGoesOn)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    const VqTestBytes payload = VqTestText("payload");
    VqTestHeaderForm longer, shorter, tiny, badVersion;
    // The header takes 19 bytes and "payload" 7, so the true length is 26. The three forms claim
    // 126, 22 and 5, the last being less than the header alone.
    longer.length = 19 + 7 + 100;
    shorter.length = 19 + 3;
    tiny.length = 5;
    badVersion.version[1] = 2;
    const struct {
        const char* what;
        VqTestBytes channelPacket;
        const char* trace;
    } cases[] = {
        {"length past the packet", VqTestChannelPacket(kVqTestStandalone, 0, 0, payload, longer),
         "wrong length"},
        {"length short of the packet",
         VqTestChannelPacket(kVqTestStandalone, 0, 0, payload, shorter), "wrong length"},
        {"length below the header", VqTestChannelPacket(kVqTestStandalone, 0, 0, payload, tiny),
         "wrong length"},
        {"packet shorter than its header", VqTestBytes{1, 1, 0, 0, 0, 10, 4, 0, 0, 0},
         "wrong length"},
        {"bad version", VqTestChannelPacket(kVqTestStandalone, 0, 0, payload, badVersion),
         "incompatible version"},
        {"unknown type", VqTestChannelPacket(9, 0, 0, payload), "unknown message type"},
        {"response nobody waits for", VqTestChannelPacket(kVqTestResponseOk, 77, 0, payload),
         "no waiting transaction found"},
    };
    for (const auto& c : cases) {
        // Four cases expect the same "wrong length" text, so a trace left from an earlier case
        // would satisfy a later one.
        VqConApiTraceCapture::Clear();
        ASSERT_TRUE(Service().WriteRaw(0, VqTestFrame(VqTestIpcPacket(0, c.channelPacket))));
        ASSERT_TRUE(Service().SendMessage(0, VqTestText(std::string("after ") + c.what)));
        ASSERT_TRUE(Service().WaitUntil(
            [&] {
                return !VqChannelEvents::Get().All().empty() &&
                       VqChannelEvents::Get().All().back().payload ==
                           std::string("after ") + c.what;
            },
            3000))
            << c.what;
        EXPECT_TRUE(Traced(c.trace)) << c.what;
    }
    /* Only the good messages arrived. */
    EXPECT_EQ(VqChannelEvents::Get().All().size(), sizeof cases / sizeof cases[0]);
    Vq_ConApi_CloseChannel(channel);
}

TEST_F(VqChannelTest, AFrameSplitAnywhereOrSeveralAtOnceArriveWhole)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    VqTestBytes stream = VqTestWire(0, kVqTestStandalone, 0, 0, VqTestText("one"));
    const VqTestBytes second = VqTestWire(0, kVqTestStandalone, 0, 0, VqTestText("two"));
    stream.insert(stream.end(), second.begin(), second.end());
    // Each wire message is 48 header bytes plus 3 of text, 51 in all. The first write ends inside
    // the frame header, the next two inside the IPC and channel headers, and a later one runs past
    // byte 51, joining the end of the first message to the start of the second.
    ASSERT_TRUE(Service().WriteInPieces(0, stream, {1, 11, 30, 60}, 5));
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(2));
    const auto events = VqChannelEvents::Get().All();
    EXPECT_EQ(events[0].payload, "one");
    EXPECT_EQ(events[1].payload, "two");
    Vq_ConApi_CloseChannel(channel);
}
