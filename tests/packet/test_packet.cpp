/*
 * Pins down the byte layout of packets, the rules for reading and writing them, and the way bad
 * input is refused. Requests are built with the packet class and compared byte for byte or read
 * back. Malformed replies are assembled by hand from Header and ReplyAttr, so that their length
 * and count fields can lie, and are then read through Received. The captured trace texts matter as
 * much as the return values, since they show at which byte a read was refused.
 */
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tli_trace_capture.h"
#include "VqAgentTliPacket.h"
#include "VqProtocol.h"

namespace {

using Bytes = std::vector<unsigned char>;
const int kVersion = VQ_PACKET_VERSION;

// Takes only the bytes that count as data, so the unused rest of the block never enters a
// comparison.
Bytes WireOf(const CVqSerializable& s)
{
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetDataLength());
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Most significant byte first: 0x600 becomes 00 00 06 00.
Bytes BE32(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Builds the 20 header bytes: the code in byte 0, three zero bytes, then four 32-bit fields, the
// last of them zero. Length and count are written as given and need not match what follows.
Bytes Header(int code, uint32_t version, uint32_t length, uint32_t count)
{
    Bytes h = {static_cast<unsigned char>(code), 0, 0, 0};
    Append(h, BE32(version));
    Append(h, BE32(length));
    Append(h, BE32(count));
    Append(h, BE32(0));
    return h;
}

/* A reply attribute as the server sends it; lengthField overrides the value
   length written in front of the value. */
Bytes ReplyAttr(uint32_t id, const std::string& value, int64_t lengthField = -1)
{
    // The fixed part takes 4 + 4 + 4 + 64 + 4 = 80 bytes. Behind a 20-byte header, the first value
    // therefore starts at offset 100, a number that returns in the expected traces.
    Bytes a = BE32(id);
    Append(a, BE32(2));
    Append(a, BE32(3));
    Bytes text(64, 0);
    text[0] = 't';
    Append(a, text);
    // The parameter has 64 bits so that -1 can mean "use the real size" while 0xFFFFFFFF still
    // passes as a length to write.
    Append(a, BE32(lengthField >= 0 ? static_cast<uint32_t>(lengthField)
                                    : static_cast<uint32_t>(value.size())));
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

// Needs n to be no larger than b.size(), as the end iterator would otherwise lie past the vector.
Bytes Cut(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

/* A received packet over an exact-size heap copy (or a larger block), so a
   read past the reply is an error the address sanitizer reports. */
struct Received {
    // A capacity smaller than the bytes is ignored, so the block can hold at least the whole
    // reply. Space behind the reply is zeroed.
    Received(const Bytes& bytes, size_t capacity = 0)
        : size(capacity > bytes.size() ? capacity : bytes.size()),
          memory(new unsigned char[size]()),
          packet(CopyInto(memory.get(), bytes), static_cast<long>(size),
                 static_cast<long>(bytes.size()), kVersion)
    {
    }
    // Called from the initialiser list, so that the bytes are in place before the packet
    // constructor sees the memory.
    static unsigned char* CopyInto(unsigned char* memory, const Bytes& bytes)
    {
        if (!bytes.empty())
            std::memcpy(memory, bytes.data(), bytes.size());
        return memory;
    }
    // Measures against the data length and not the block size, so a value reaching into the spare
    // space of a larger block counts as outside.
    bool Inside(const void* value, long length) const
    {
        const unsigned char* v = static_cast<const unsigned char*>(value);
        return v >= memory.get() && length >= 0 && v + length <= memory.get() + packet.GetDataLength();
    }
    // Members are initialised in the order of declaration, and each one here uses those before it.
    // Moving packet above memory would hand it a pointer that is not set yet.
    size_t size;
    std::unique_ptr<unsigned char[]> memory;
    CVqAgentTliPacket packet;
};

TEST(Packet, NewRequestHoldsAZeroHeaderPlaceholder)
{
    CVqAgentTliPacket p(kVersion);
    EXPECT_TRUE(p.IsValid());
    EXPECT_TRUE(p.IsLocalBuffer());
    EXPECT_EQ(p.GetBufferSize(), CVqTliBuffer::kMinBlockSize);
    EXPECT_EQ(p.GetDirection(), CVqSerializable::DIR_WRITE);
    // The placeholder counts as data from the start, which puts the first attribute at offset 20.
    EXPECT_EQ(WireOf(p), Bytes(20, 0));
    EXPECT_STREQ(p.GetName(), "Unknown");
    EXPECT_EQ(p.GetAvailableBufferLength(), 32784 - 20 - 84);
}

TEST(Packet, HeaderIsWrittenLastOverThePlaceholder)
{
    CVqAgentTliPacket p(kVersion);
    ASSERT_TRUE(p.SetReqAttr(200, "1234", 4));
    ASSERT_TRUE(p.SetReqAttr(134, "ABCDEFG", 7));
    // The header comes after the attributes because its length and count are taken from what has
    // been written by then.
    ASSERT_TRUE(p.SetHdr(0x600, 9));

    // Length 0x2F is 47: the 20-byte header, 8 + 4 for the first attribute and 8 + 7 for the
    // second. The count in bytes 12 to 15 is 2.
    Bytes expected = {0x09, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0x2F, 0, 0, 0, 0x02, 0, 0, 0, 0};
    Append(expected, {0, 0, 0, 200, 0, 0, 0, 4, '1', '2', '3', '4'});
    Append(expected, {0, 0, 0, 134, 0, 0, 0, 7, 'A', 'B', 'C', 'D', 'E', 'F', 'G'});
    EXPECT_EQ(WireOf(p), expected);
    EXPECT_EQ(p.GetDataLength(), 47);
    EXPECT_STREQ(p.GetName(), "IsProtectedEx");

    VqAgentTli_Hdr_s h;
    // A peek with false works while the packet is still in write mode.
    ASSERT_TRUE(p.GetHdr(h, false));
    EXPECT_EQ(h.code, 9);
    EXPECT_EQ(h.version, 0x600u);
    EXPECT_EQ(h.length, 47u);
    EXPECT_EQ(h.attributeCount, 2u);
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(p.GetDataLength(), 47); // no cursor moved
}

TEST(Packet, ReplyAttributesRoundTripAndEndWithOneTrace)
{
    CVqAgentTliPacket reply(kVersion);
    VqAgentTli_RespAttr_s a = {};
    a.id = 205;
    a.number2 = -7;
    a.number3 = 0x10203;
    std::memset(a.text, 'x', sizeof a.text); // all 64 bytes used, no terminator
    a.value = const_cast<char*>("session");
    a.valueLength = 7;
    ASSERT_TRUE(reply.SetRespAttr(a));
    VqAgentTli_RespAttr_s empty = {};
    empty.id = 1;
    ASSERT_TRUE(reply.SetRespAttr(empty));
    ASSERT_TRUE(reply.SetHdr(0x600, 2));
    // Header, one attribute with its 7-byte value, and one with no value: 187 bytes.
    EXPECT_EQ(reply.GetDataLength(), 20 + 80 + 7 + 80);

    Received r(WireOf(reply));
    VqAgentTli_Hdr_s h;
    ASSERT_TRUE(r.packet.GetHdr(h, true));
    EXPECT_EQ(h.code, 2);
    EXPECT_EQ(h.attributeCount, 2u);

    TliTraceCapture trace;
    VqAgentTli_RespAttr_s got;
    ASSERT_TRUE(r.packet.GetRespAttr(got));
    EXPECT_EQ(got.id, 205);
    EXPECT_EQ(got.number2, -7);
    EXPECT_EQ(got.number3, 0x10203);
    EXPECT_EQ(std::string(got.text, 64), std::string(64, 'x'));
    EXPECT_EQ(got.valueLength, 7);
    // The value is not copied out, so the pointer is good only as long as the packet memory lives.
    EXPECT_EQ(got.value, r.memory.get() + 20 + 80); // points into the packet
    ASSERT_TRUE(r.packet.GetRespAttr(got));
    EXPECT_EQ(got.id, 1);
    EXPECT_EQ(got.valueLength, 0);

    // The data ends at 187 and the first 4-byte number of a third attribute would end at 191,
    // hence the trace. The failed read also clears the output, so the id of the previous attribute
    // does not linger.
    EXPECT_FALSE(r.packet.GetRespAttr(got));
    EXPECT_EQ(got.id, 0);
    EXPECT_EQ(got.value, nullptr);
    EXPECT_EQ(trace.NewMessages(),
              std::vector<std::string>{"Can not un-serialize 191 bytes from 187 byte buffer"});
}

TEST(Packet, RequestAttributesReadBack)
{
    CVqAgentTliPacket request(kVersion);
    // The value holds zero bytes, so its length has to be passed and cannot be found by looking
    // for a terminator.
    ASSERT_TRUE(request.SetReqAttr(212, "\x00\x00\x01\x00", 4));
    // A null value is accepted when its length is 0.
    ASSERT_TRUE(request.SetReqAttr(221, nullptr, 0));
    ASSERT_TRUE(request.SetHdr(0x600, 3));

    Received r(WireOf(request));
    VqAgentTli_Hdr_s h;
    ASSERT_TRUE(r.packet.GetHdr(h, true));
    VqAgentTli_ReqAttr_s a;
    ASSERT_TRUE(r.packet.GetReqAttr(a));
    EXPECT_EQ(a.id, 212);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(std::memcmp(a.value, "\x00\x00\x01\x00", 4), 0);
    ASSERT_TRUE(r.packet.GetReqAttr(a));
    EXPECT_EQ(a.id, 221);
    EXPECT_EQ(a.length, 0);
    EXPECT_FALSE(r.packet.GetReqAttr(a));
    EXPECT_EQ(a.id, 0);

    // Reset rewinds a received packet.
    ASSERT_TRUE(r.packet.Reset());
    ASSERT_TRUE(r.packet.GetHdr(h, true));
    EXPECT_EQ(h.code, 3);
}

TEST(Packet, ALargeRequestGrowsAndKeepsEveryAttribute)
{
    CVqAgentTliPacket p(kVersion);
    const std::string value(1000, 'q');
    const int count = 40; // 20 + 40 * 1008 bytes: more than the first block
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(p.SetReqAttr(i, value.data(), static_cast<int>(value.size()))) << i;
    ASSERT_TRUE(p.SetHdr(0x600, 10));
    // The 33rd attribute ends at 20 + 33 * 1008 = 33284, past the first block of 32784 bytes.
    EXPECT_GT(p.GetBufferSize(), CVqTliBuffer::kMinBlockSize);
    EXPECT_EQ(p.GetDataLength(), 20 + count * 1008);
    EXPECT_EQ(p.GetAttributeCount(), count);

    // Switching to reading keeps the written data and starts at the header. The loop below thus
    // checks that growing the block lost or shifted nothing.
    p.SetDirection(CVqSerializable::DIR_READ);
    VqAgentTli_Hdr_s h;
    ASSERT_TRUE(p.GetHdr(h, true));
    EXPECT_EQ(h.length, static_cast<uint32_t>(p.GetDataLength()));
    for (int i = 0; i < count; ++i) {
        VqAgentTli_ReqAttr_s a;
        ASSERT_TRUE(p.GetReqAttr(a)) << i;
        EXPECT_EQ(a.id, i);
        ASSERT_EQ(std::string(static_cast<const char*>(a.value), a.length), value) << i;
    }
}

TEST(Packet, RequestBeyondTheSizeLimitIsRefusedAndTraced)
{
    TliTraceCapture trace;
    CVqAgentTliPacket p(kVersion);
    const char small[8] = {};
    // Announces INT_MAX value bytes: refused on the size alone, never read.
    EXPECT_FALSE(p.SetReqAttr(1, small, INT_MAX));
    EXPECT_FALSE(p.SetReqAttr(1, small, -1));
    EXPECT_FALSE(p.SetReqAttr(1, nullptr, 5));
    // A refused attribute leaves both the length and the count as they were.
    EXPECT_EQ(p.GetDataLength(), 20);
    EXPECT_EQ(p.GetAttributeCount(), 0);
    // Only the first call leaves a trace; the negative length and the null value are turned down
    // silently. The wanted size is 20 + 8 + 2147483647 = 2147483675, which no longer fits a signed
    // 32-bit number, so the sum has to be formed in a wider type.
    EXPECT_EQ(trace.NewMessages(),
              std::vector<std::string>{"CanFit failed: max = 2097152000, wanted = 2147483675"});
}

TEST(Packet, CallerMemoryPacketNeverGrows)
{
    TliTraceCapture trace;
    unsigned char memory[100];
    CVqAgentTliPacket p(memory, sizeof memory, kVersion);
    ASSERT_TRUE(p.IsValid());
    EXPECT_FALSE(p.IsLocalBuffer());
    EXPECT_EQ(p.GetDataLength(), 20);
    const std::string value(40, 'v');
    ASSERT_TRUE(p.SetReqAttr(1, value.data(), 40));
    // The first attribute ends at 20 + 8 + 40 = 68. A second one would end at 116, but the
    // caller's memory has 100 bytes and cannot be replaced by a larger block.
    EXPECT_FALSE(p.SetReqAttr(2, value.data(), 40));
    EXPECT_EQ(p.GetBuffer(), memory);
    EXPECT_EQ(p.GetDataLength(), 68);
    EXPECT_EQ(p.GetAttributeCount(), 1);
    ASSERT_TRUE(p.SetHdr(0x600, 1));
    EXPECT_EQ(memory[0], 1);
    // Byte 11 is the lowest byte of the length field. It shows 68, so the refused attribute is not
    // counted in the header.
    EXPECT_EQ(memory[11], 68);
    EXPECT_EQ(trace.NewMessages(), std::vector<std::string>{"CanFit failed: max = 100, wanted = 116"});

    // One byte less than the header placeholder needs, so the packet is invalid from the start and
    // refuses each later write.
    unsigned char tiny[19];
    CVqAgentTliPacket tooSmall(tiny, sizeof tiny, kVersion);
    EXPECT_FALSE(tooSmall.IsValid());
    EXPECT_EQ(tooSmall.GetDataLength(), 0);
    EXPECT_FALSE(tooSmall.SetHdr(0x600, 1));
    EXPECT_FALSE(tooSmall.SetReqAttr(1, "a", 1));
    EXPECT_STREQ(tooSmall.GetName(), "Unknown");

    // A received length larger than the memory is cut to it.
    CVqAgentTliPacket received(memory, sizeof memory, 1000000, kVersion);
    EXPECT_EQ(received.GetDataLength(), 100);
    EXPECT_EQ(received.GetDirection(), CVqSerializable::DIR_READ);
}

TEST(Packet, VersionZeroRefusesHeaderAndAttributes)
{
    CVqAgentTliPacket p(0);
    EXPECT_TRUE(p.IsValid());
    EXPECT_FALSE(p.SetReqAttr(1, "a", 1));
    VqAgentTli_RespAttr_s resp = {};
    EXPECT_FALSE(p.SetRespAttr(resp));
    EXPECT_FALSE(p.SetHdr(0x600, 9));
    EXPECT_FALSE(p.ResetRespAttrs());
    VqAgentTli_Hdr_s h;
    EXPECT_FALSE(p.GetHdr(h, false));
    // Attribute reads fail in write mode whatever the version. Only after this switch do the
    // refusals show the effect of version 0.
    p.SetDirection(CVqSerializable::DIR_READ);
    EXPECT_FALSE(p.GetHdr(h, true));
    EXPECT_FALSE(p.GetRespAttr(resp));
    VqAgentTli_ReqAttr_s req;
    EXPECT_FALSE(p.GetReqAttr(req));
    // None of the refused reads moved the position.
    EXPECT_EQ(p.GetDataPosition(), 0);
}

TEST(Packet, DirectionRules)
{
    CVqAgentTliPacket p(kVersion);
    ASSERT_TRUE(p.SetReqAttr(1, "abc", 3));
    VqAgentTli_RespAttr_s resp;
    VqAgentTli_ReqAttr_s req;
    EXPECT_FALSE(p.GetRespAttr(resp)); // reads need read mode
    EXPECT_FALSE(p.GetReqAttr(req));

    p.SetDirection(CVqSerializable::DIR_READ);
    EXPECT_FALSE(p.SetReqAttr(2, "x", 1)); // writes need write mode
    EXPECT_FALSE(p.ResetRespAttrs());
    // Room is reported for writing only, so it is 0 in read mode.
    EXPECT_EQ(p.GetAvailableBufferLength(), 0);
    VqAgentTli_Hdr_s h;
    ASSERT_TRUE(p.GetHdr(h, true));
    // In read mode Reset only rewinds and the data stays readable; in write mode, below, it starts
    // an empty packet again.
    ASSERT_TRUE(p.Reset());
    EXPECT_EQ(p.GetDataPosition(), 0);

    // Back to write mode: empty, the placeholder included.
    p.SetDirection(CVqSerializable::DIR_WRITE);
    EXPECT_EQ(p.GetDataLength(), 0);
    ASSERT_TRUE(p.Reset()); // restores the placeholder and clears the count
    EXPECT_EQ(p.GetDataLength(), 20);
    EXPECT_EQ(p.GetAttributeCount(), 0);
}

TEST(Packet, ShortReplyDoesNotPassTheRequestHeaderOff)
{
    CVqAgentTliPacket p(kVersion);
    ASSERT_TRUE(p.SetReqAttr(1, "abc", 3));
    ASSERT_TRUE(p.SetHdr(0x600, 9));
    // A 5-byte reply lands in the same block over the request.
    unsigned char reply[5] = {2, 0, 0, 0, 0};
    ASSERT_TRUE(p.Serialize(5L, reply, 0, 1));
    p.SetDataLength(5);
    p.SetDirection(CVqSerializable::DIR_READ);
    VqAgentTli_Hdr_s h;
    // Behind the 5 data bytes the block still holds parts of the request header, including its
    // length of 20 + 8 + 3 = 31. Even a peek must go by the data length, or it would report those
    // old fields as part of the reply.
    EXPECT_FALSE(p.GetHdr(h, false));
    // The failed peek clears the output instead of leaving it unset.
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.length, 0u);
    EXPECT_FALSE(p.GetHdr(h, true));
}

TEST(Packet, RequestCodeNames)
{
    // The code takes a single byte in the header, so 256 + 1 is stored as 1 and gets the name of
    // code 1. Codes in the gaps, such as 8 and 11, give "Unknown".
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "Unknown"},          {1, "Login"},         {2, "Logout"},
                 {3, "IsProtected"},      {4, "Authorize"},     {5, "Audit"},
                 {6, "UpdateAttributes"}, {7, "DoManagement"},  {8, "Unknown"},
                 {9, "IsProtectedEx"},    {10, "AuthorizeEx"},  {11, "Unknown"},
                 {12, "GetConfig"},       {15, "IsProtectedDLPEx"}, {16, "AuthorizeDLPEx"},
                 {17, "Unknown"},         {20, "UpdateSessionSpec"}, {140, "Unknown"},
                 {255, "Unknown"},        {256 + 1, "Login"}};
    for (const auto& c : cases) {
        CVqAgentTliPacket p(kVersion);
        ASSERT_TRUE(p.SetHdr(0x600, c.code));
        EXPECT_STREQ(p.GetName(), c.name) << c.code;
    }
}

TEST(Packet, NumericAttributeIds)
{
    const long numeric[] = {132, 153, 154, 155, 167, 168, 190, 191, 192,
                            193, 194, 195, 197, 206, 212, 225, 226};
    for (long id : numeric)
        EXPECT_TRUE(CVqAgentTliPacket::IsAttrNumeric(id)) << id;
    // Mostly the direct neighbours of the numeric ids, to catch a range that is one too wide. 132
    // + 256 shows that an id is not cut to one byte as the request code is.
    const long other[] = {-1, 0, 131, 133, 152, 156, 166, 169, 189, 196, 198,
                          205, 207, 211, 213, 224, 227, 132 + 256, 200, 221};
    for (long id : other)
        EXPECT_FALSE(CVqAgentTliPacket::IsAttrNumeric(id)) << id;
}

TEST(Packet, MalformedRepliesAreRefusedAtTheirEnd)
{
    const Bytes hdr = Header(2, 0x600, 0, 0);
    // 80 fixed bytes and a 3-byte value, so a reply with one such attribute is 103 bytes long.
    const Bytes attr = ReplyAttr(7, "val"); // 83 bytes
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            Append(out, p);
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        size_t capacity; // 0: exactly the reply
        bool header;
        // Attributes read before the first refusal. The count in the header plays no part in it.
        int attributes;
        // Messages in the order they appear; an empty list means that the refusals are silent.
        std::vector<std::string> traces;
    };
    // The first number in a trace is the offset where the refused field would end, the second is
    // the data length. With a cut at 26, the id ends at 24 and is read, but the next number would
    // end at 28. The text ends at 96, the length field at 100 and the value at 103, which gives
    // the other cuts. In the 5-byte case the header wants 20 bytes; the attribute read then starts
    // at byte 0 and fails on its second number, which ends at 8.
    const Case cases[] = {
        {"nothing", {}, 0, false, 0, {}},
        {"shorter than a header, exact memory", Cut(hdr, 19), 0, false, 0, {}},
        {"5 bytes in a receive block", Cut(hdr, 5), 32784, false, 0,
         {"Can not un-serialize 20 bytes from 5 byte buffer",
          "Can not un-serialize 8 bytes from 5 byte buffer"}},
        {"header only", hdr, 0, true, 0, {"Can not un-serialize 24 bytes from 20 byte buffer"}},
        {"cut in the numbers", Cut(join({hdr, attr}), 26), 0, true, 0,
         {"Can not un-serialize 28 bytes from 26 byte buffer"}},
        {"cut in the text", Cut(join({hdr, attr}), 60), 0, true, 0,
         {"Can not un-serialize 96 bytes from 60 byte buffer"}},
        {"cut in the length field", Cut(join({hdr, attr}), 98), 0, true, 0,
         {"Can not un-serialize 100 bytes from 98 byte buffer"}},
        {"value one byte short", Cut(join({hdr, attr}), 102), 0, true, 0,
         {"Can not un-serialize 103 bytes from 102 byte buffer"}},
        {"value length high bit", join({hdr, ReplyAttr(7, "", 0x80000000u)}), 0, true, 0,
         {"Can not un-serialize -2147483548 bytes from 100 byte buffer"}},
        {"value length -1", join({hdr, ReplyAttr(7, "", 0xFFFFFFFFu)}), 0, true, 0,
         {"Can not un-serialize 99 bytes from 100 byte buffer"}},
        {"value length INT_MAX", join({hdr, ReplyAttr(7, "abc", 0x7FFFFFFF)}), 0, true, 0,
         {"Can not un-serialize 2147483747 bytes from 103 byte buffer"}},
        {"value length INT_MAX in a large block", join({hdr, ReplyAttr(7, "abc", 0x7FFFFFFF)}),
         32784, true, 0, {"Can not un-serialize 2147483747 bytes from 103 byte buffer"}},
        {"header counts more than sent", join({Header(2, 0x600, 5000, 7), attr}), 0, true, 1,
         {"Can not un-serialize 107 bytes from 103 byte buffer"}},
        {"header counts fewer than sent", join({Header(2, 0x600, 20, 0), attr, attr}), 0, true, 2,
         {"Can not un-serialize 190 bytes from 186 byte buffer"}},
        {"trailing garbage", join({hdr, attr, {1, 2, 3}}), 0, true, 1,
         {"Can not un-serialize 107 bytes from 106 byte buffer"}},
        {"empty value between others", join({hdr, ReplyAttr(1, ""), attr}), 0, true, 2,
         {"Can not un-serialize 187 bytes from 183 byte buffer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before the packet, so that a message from its constructor would be noticed as
        // well.
        TliTraceCapture trace;
        Received r(c.bytes, c.capacity);
        VqAgentTli_Hdr_s h;
        // A failed header read does not end the case: the attribute reads still run and must be
        // refused on their own.
        EXPECT_EQ(r.packet.GetHdr(h, true), c.header);
        int attributes = 0;
        VqAgentTli_RespAttr_s a;
        // No case yields more than two attributes, so the limit only stops a loop whose reads keep
        // succeeding.
        while (attributes <= 3 && r.packet.GetRespAttr(a)) {
            ++attributes;
            EXPECT_TRUE(r.Inside(a.value, a.valueLength));
        }
        EXPECT_EQ(attributes, c.attributes);
        EXPECT_LE(r.packet.GetDataPosition(), r.packet.GetDataLength());
        // Value lengths are taken as signed: 0x80000000 gives an end of 100 - 2147483648 =
        // -2147483548, and 0xFFFFFFFF gives 99. Both ends lie below the data length of 100, so
        // comparing the end alone would let them through. INT_MAX gives 2147483747, which needs
        // more than 32 signed bits.
        EXPECT_EQ(trace.NewMessages(), c.traces);
    }
}

} // namespace
