/*
 * Pins down the byte layout, bounds checks and cursor rules of CVqSerializable. The same Serialize
 * calls write or read according to the object's direction, so a round trip writes values, switches
 * to DIR_READ and repeats the calls in the same order. Bad input goes through Reader, which starts
 * in read mode over exactly the given bytes, while other tests wrap a local array and check length
 * and position after each step. Tests that count refusals construct TliTraceCapture first, because
 * it starts at the current end of the trace.
 */
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VqSerialize.h"
#include "tli_trace_capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes up to the data length, so unused capacity behind them can't affect a
// comparison.
Bytes Contents(const CVqSerializable& s)
{
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetDataLength());
}

/* A read-mode serializer over an exact-size heap copy, so any read past the
   data is an out-of-bounds access the address sanitizer reports. */
struct Reader {
    // memory is declared before s and is therefore initialised first, which the constructor call
    // of s relies on. An empty input still gets a non-null pointer from new[0] and gives a
    // serializer of capacity 0.
    explicit Reader(const Bytes& bytes)
        : memory(new unsigned char[bytes.size()]), s(memory, static_cast<long>(bytes.size()))
    {
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!bytes.empty())
            std::memcpy(memory, bytes.data(), bytes.size());
        // The bytes were put in memory directly, so the serializer has to be told how many are
        // data. Switching from writing to reading then keeps that length and puts the cursor at 0.
        s.SetDataLength(static_cast<long>(bytes.size()));
        s.SetDirection(CVqSerializable::DIR_READ);
    }
    ~Reader() { delete[] memory; }
    unsigned char* memory;
    CVqSerializable s;
};

TEST(Serializer, WritesEveryFormBigEndianAndReadsItBack)
{
    unsigned char memory[64] = {};
    CVqSerializable s(memory, sizeof memory);
    char c = 'A';
    // -2 is 0xFFFE as a 16-bit value, so 0xFF has to come before 0xFE in the buffer.
    short sh = -2;
    int i = 0x01020304;
    const char blob[] = "xyz";
    int itemId = 0x1FF; // only the low byte travels
    int itemLength = 2;
    void* itemValue = const_cast<char*>("hi");
    char raw[2] = {'\x7f', '\x80'};
    ASSERT_TRUE(s.Serialize(c));
    ASSERT_TRUE(s.Serialize(sh));
    ASSERT_TRUE(s.Serialize(i));
    ASSERT_TRUE(s.Serialize(3, blob, false));
    // An item is one id byte, one total byte and the value. The total counts the two header bytes
    // as well: 2 + 2 = 4 for "hi".
    ASSERT_TRUE(s.Serialize(itemId, itemLength, itemValue, false));
    // The raw form stores no length, so the reader has to know it. A third argument of 0 copies
    // into the buffer, 1 copies out of it.
    ASSERT_TRUE(s.Serialize(2L, raw, 0, 0));

    const Bytes expected = {'A', 0xFF, 0xFE, 1, 2, 3, 4, 0, 0, 0, 3, 'x', 'y', 'z',
                            0xFF, 4, 'h', 'i', 0x7F, 0x80};
    EXPECT_EQ(Contents(s), expected);

    s.SetDirection(CVqSerializable::DIR_READ);
    char c2 = 0;
    short sh2 = 0;
    int i2 = 0;
    int blobLength = 0;
    void* blobValue = nullptr;
    int id2 = 0;
    int length2 = 0;
    void* value2 = nullptr;
    char raw2[2] = {};
    ASSERT_TRUE(s.Serialize(c2));
    ASSERT_TRUE(s.Serialize(sh2));
    ASSERT_TRUE(s.Serialize(i2));
    ASSERT_TRUE(s.Serialize(blobLength, blobValue, false));
    ASSERT_TRUE(s.Serialize(id2, length2, value2, false));
    ASSERT_TRUE(s.Serialize(2L, raw2, 1, 0));
    EXPECT_EQ(c2, 'A');
    EXPECT_EQ(sh2, -2);
    EXPECT_EQ(i2, 0x01020304);
    EXPECT_EQ(blobLength, 3);
    // The char, short, int and the blob's own length field come first: 1 + 2 + 4 + 4 = 11.
    EXPECT_EQ(blobValue, memory + 11); // a pointer into the buffer, not a copy
    EXPECT_EQ(id2, 0xFF);
    EXPECT_EQ(length2, 2);
    // Compared by length because no terminator travels with the value; the next byte in the buffer
    // is already 0x7F.
    EXPECT_EQ(std::memcmp(value2, "hi", 2), 0);
    EXPECT_EQ(std::memcmp(raw2, raw, 2), 0);
    EXPECT_EQ(s.GetDataPosition(), s.GetDataLength());
}

TEST(Serializer, ShortItemValueIsCutTo253Bytes)
{
    unsigned char memory[300] = {};
    CVqSerializable s(memory, sizeof memory);
    std::vector<char> value(300, 'v');
    int id = 7;
    int length = 300;
    void* p = value.data();
    ASSERT_TRUE(s.Serialize(id, length, p, false));
    // The total has to fit in one byte, and 2 of its 255 go to the header, which leaves 253 for
    // the value. The caller gets no error for the 47 bytes dropped here.
    EXPECT_EQ(s.GetDataLength(), 255);
    EXPECT_EQ(memory[1], 255);

    s.SetDirection(CVqSerializable::DIR_READ);
    int id2 = 0;
    int length2 = 0;
    void* p2 = nullptr;
    ASSERT_TRUE(s.Serialize(id2, length2, p2, false));
    EXPECT_EQ(length2, 253);
}

TEST(Serializer, MalformedReadsAreRefusedWithoutMovingTheCursor)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int form; // 0 blob, 1 short item, 2 int
        int lengthSeenByCaller;
    };
    // Blob lengths are signed, so 0x80000000 arrives as INT_MIN and four 0xFF bytes as -1. An item
    // total below 2 can't cover its own header, and a total of 6 promises 4 value bytes where 2
    // are left.
    const Case cases[] = {
        {"blob length high bit", {0x80, 0, 0, 0, 'a'}, 0, INT_MIN},
        {"blob length -1", {0xFF, 0xFF, 0xFF, 0xFF}, 0, -1},
        {"blob length INT_MAX", {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'}, 0, INT_MAX},
        {"blob one byte short", {0, 0, 0, 3, 'a', 'b'}, 0, 3},
        {"blob length field cut", {0, 0}, 0, 99},
        {"item total 0", {5, 0, 'a'}, 1, 99},
        {"item total 1", {5, 1, 'a'}, 1, 99},
        {"item value short", {5, 6, 'a', 'b'}, 1, 99},
        {"item cut after id", {5}, 1, 99},
        {"int of 3 bytes", {1, 2, 3}, 2, 99},
        {"empty", {}, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        // 99 is a sentinel that none of the inputs encodes. Where it survives, the call failed
        // before it stored a length or number.
        int length = 99;
        int id = 0;
        void* value = nullptr;
        bool ok = true;
        if (c.form == 0)
            ok = r.s.Serialize(length, value, false);
        else if (c.form == 1)
            ok = r.s.Serialize(id, length, value, false);
        else
            ok = r.s.Serialize(length);
        EXPECT_FALSE(ok);
        // Even when the length field itself was readable, a refused call consumes nothing.
        EXPECT_EQ(r.s.GetDataPosition(), 0);
        EXPECT_EQ(value, nullptr);
        // A blob whose length field was read tells the caller that length.
        EXPECT_EQ(length, c.lengthSeenByCaller);
    }
}

TEST(Serializer, RefusalsAreTracedWithTheNumbersThatFailed)
{
    TliTraceCapture trace;
    // The first blob takes 4 + 3 = 7 bytes and leaves just the length field of a second one.
    Reader r({0, 0, 0, 3, 'a', 'b', 'c', 0x7F, 0xFF, 0xFF, 0xFF});
    int length = 0;
    void* value = nullptr;
    ASSERT_TRUE(r.s.Serialize(length, value, false));
    EXPECT_FALSE(r.s.Serialize(length, value, false)); // INT_MAX bytes announced
    EXPECT_FALSE(r.s.CanGet(LONG_MAX));                 // no overflow of position + n
    EXPECT_FALSE(r.s.CanGet(-1));

    unsigned char memory[10] = {};
    CVqSerializable w(memory, sizeof memory);
    int number = 1;
    ASSERT_TRUE(w.Serialize(number));
    ASSERT_TRUE(w.Serialize(number));
    EXPECT_FALSE(w.Serialize(number));
    EXPECT_EQ(w.GetDataLength(), 8);
    EXPECT_FALSE(w.CanFit(LONG_MAX));

    // Each number is the end position the call needed, not the count it asked for: 7 + 4 +
    // 2147483647 = 2147483658, 7 - 1 = 6 for CanGet(-1), and 8 + 4 = 12 for the third int. Where
    // the sum would pass LONG_MAX, the message shows LONG_MAX itself, here that of a 64-bit long.
    const std::vector<std::string> expected = {
        "Can not un-serialize 2147483658 bytes from 11 byte buffer",
        "Can not un-serialize 9223372036854775807 bytes from 11 byte buffer",
        "Can not un-serialize 6 bytes from 11 byte buffer",
        "Can not serialize 12 bytes in 10 byte buffer",
        "Can not serialize 9223372036854775807 bytes in 10 byte buffer",
    };
    EXPECT_EQ(trace.NewMessages(), expected);
}

TEST(Serializer, TraceLinesCarryTimeSourcePositionAndIds)
{
    TliTraceCapture trace;
    Reader r({});
    char c = 0;
    EXPECT_FALSE(r.s.Serialize(c));
    const std::vector<std::string> lines = trace.NewLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TliTraceCapture::MessageOf(lines[0]), "Can not un-serialize 1 bytes from 0 byte buffer");
    EXPECT_NE(lines[0].find("VqSerialize.cpp:"), std::string::npos) << lines[0];
}

TEST(Serializer, ReadsStopAtTheDataLengthNotTheCapacity)
{
    unsigned char memory[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    CVqSerializable s(memory, sizeof memory);
    s.SetDataLength(6);
    s.SetDirection(CVqSerializable::DIR_READ);
    int v = 0;
    EXPECT_TRUE(s.Serialize(v));
    // The second int would end at 8, which is within the capacity of 16 but past the data length
    // of 6.
    EXPECT_FALSE(s.Serialize(v));
    EXPECT_EQ(s.GetDataPosition(), 4);
    // A data length cut below the read cursor leaves nothing to read.
    s.SetDataLength(2);
    char c = 0;
    EXPECT_FALSE(s.Serialize(c));
}

TEST(Serializer, DirectionSwitchRewindsOrEmpties)
{
    unsigned char memory[16] = {};
    CVqSerializable s(memory, sizeof memory);
    int v = 5;
    ASSERT_TRUE(s.Serialize(v));
    ASSERT_TRUE(s.Serialize(v));
    // Going from writing to reading rewinds the cursor and keeps the 8 written bytes.
    s.SetDirection(CVqSerializable::DIR_READ);
    ASSERT_TRUE(s.Serialize(v));
    EXPECT_EQ(s.GetDataPosition(), 4);
    s.SetDirection(CVqSerializable::DIR_READ); // same direction: nothing changes
    EXPECT_EQ(s.GetDataPosition(), 4);
    // Going back to writing discards the contents, so they have to be consumed before the switch.
    s.SetDirection(CVqSerializable::DIR_WRITE);
    EXPECT_EQ(s.GetDataLength(), 0);
    EXPECT_EQ(s.GetDirection(), CVqSerializable::DIR_WRITE);
    s.SetDirection(CVqSerializable::DIR_READ);
    EXPECT_EQ(s.GetDataPosition(), 0);

    // The write-only blob refuses in read mode, negative lengths everywhere.
    EXPECT_FALSE(s.Serialize(1, "a", false));
    s.SetDirection(CVqSerializable::DIR_WRITE);
    EXPECT_FALSE(s.Serialize(-1, "a", false));
    int id = 1;
    int negative = -1;
    // A usable pointer leaves the negative length as the one reason to refuse.
    void* p = memory;
    EXPECT_FALSE(s.Serialize(id, negative, p, false));
    EXPECT_FALSE(s.Serialize(-1L, memory, 0, 0));
    EXPECT_EQ(s.GetDataLength(), 0);
}

TEST(Serializer, PositionsAreClampedToTheCapacity)
{
    unsigned char memory[8] = {};
    CVqSerializable s(memory, sizeof memory);
    const struct {
        long in;
        long out;
    } cases[] = {{-5, 0}, {0, 0}, {3, 3}, {8, 8}, {9, 8}, {LONG_MAX, 8}};
    for (const auto& c : cases) {
        s.SetDataLength(c.in);
        EXPECT_EQ(s.GetDataLength(), c.out) << c.in;
        s.SetDataPosition(c.in);
        EXPECT_EQ(s.GetDataPosition(), c.out) << c.in;
    }
}

TEST(Serializer, RawBlockAtStartMovesNoCursor)
{
    unsigned char memory[8] = {};
    CVqSerializable s(memory, sizeof memory);
    char c = 'z';
    ASSERT_TRUE(s.Serialize(c));
    unsigned char block[4] = {9, 8, 7, 6};
    // A fourth argument of 1 places the block at offset 0 instead of behind the data, so it
    // overwrites the 'z' and the length stays 1.
    ASSERT_TRUE(s.Serialize(4L, block, 0, 1));
    EXPECT_EQ(s.GetDataLength(), 1);
    EXPECT_EQ(memory[3], 6);
    unsigned char back[8] = {};
    // The object is still in write mode: the third argument, not the direction, makes this call
    // copy out.
    ASSERT_TRUE(s.Serialize(8L, back, 1, 1)); // not bounded by the data length
    EXPECT_EQ(back[0], 9);
    EXPECT_FALSE(s.Serialize(9L, back, 1, 1)); // but by the capacity
}

TEST(Serializer, OwnedAndAttachedBuffers)
{
    CVqSerializable owned(16);
    EXPECT_TRUE(owned.IsValid());
    EXPECT_TRUE(owned.IsLocalBuffer());
    EXPECT_EQ(owned.GetBufferSize(), 16);

    CVqSerializable none(0);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetBufferSize(), 0);
    // A null block has its stated size of 10 replaced by 0, so the size can't promise room that
    // isn't there.
    CVqSerializable nullMemory(nullptr, 10);
    EXPECT_EQ(nullMemory.GetBufferSize(), 0);

    int v = 3;
    ASSERT_TRUE(owned.Serialize(v));
    ASSERT_TRUE(owned.Serialize(v));
    owned.SetDirection(CVqSerializable::DIR_READ);
    ASSERT_TRUE(owned.Serialize(v));

    // The owned block is released (a leak would fail the sanitizer build);
    // keepPositions cuts both cursors to the new capacity.
    unsigned char memory[6] = {};
    EXPECT_TRUE(owned.AttachNewBuffer(memory, sizeof memory, true));
    EXPECT_FALSE(owned.IsLocalBuffer());
    // 8 bytes were written and 4 read back, so the length is cut from 8 to 6 while position 4
    // still fits.
    EXPECT_EQ(owned.GetDataLength(), 6);
    EXPECT_EQ(owned.GetDataPosition(), 4);

    EXPECT_FALSE(owned.AttachNewBuffer(nullptr, 100, false));
    EXPECT_EQ(owned.GetBufferSize(), 0);
    EXPECT_EQ(owned.GetDataLength(), 0);
    // The object was reading before; attaching without keepPositions also puts it back into write
    // mode.
    EXPECT_EQ(owned.GetDirection(), CVqSerializable::DIR_WRITE);

    unsigned char dirty[4] = {1, 2, 3, 4};
    owned.AttachNewBuffer(dirty, sizeof dirty, false);
    owned.Reset();
    EXPECT_EQ(dirty[0] | dirty[1] | dirty[2] | dirty[3], 0);
}

} // namespace
