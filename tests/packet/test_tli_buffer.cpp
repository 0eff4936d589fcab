/*
 * Checks how CVqTliBuffer, a serializer that can replace its block by a larger one, sizes, limits
 * and releases its memory. AppendPattern and HoldsPattern work as a pair: the first writes bytes
 * derived from their offset, the second recomputes them, so any byte lost or shifted while the
 * block moves shows up. Further tests follow ownership, since a block may belong to the buffer or
 * to the caller. Limits are checked through return values and through the messages that
 * TliTraceCapture reads back.
 */
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "VqTliBuffer.h"
#include "tli_trace_capture.h"

namespace {

const long kMin = CVqTliBuffer::kMinBlockSize;
const long kMax = CVqTliBuffer::kMaxAllowedSize;

/* Appends n bytes whose values follow their offset. */
void AppendPattern(CVqTliBuffer& b, long n)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    // Starting at the current data length lets several appends form one unbroken pattern. Values
    // wrap at 256, so offset 256 holds 0 again.
    for (long i = 0; i < n; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(b.GetDataLength() + i);
    ASSERT_TRUE(b.Serialize(n, bytes.data(), 0, 0));
}

// Looks at the data alone, not at the spare capacity, and is true for an empty buffer.
bool HoldsPattern(const CVqTliBuffer& b)
{
    for (long i = 0; i < b.GetDataLength(); ++i)
        if (b.GetBuffer()[i] != static_cast<unsigned char>(i))
            return false;
    return true;
}

TEST(TliBuffer, ConstructorsClampTheLimitAndSizeTheFirstBlock)
{
    const struct {
        long in;
        long limit;
    } limits[] = {{-1, 0}, {0, 0}, {1000, 1000}, {kMax, kMax}, {kMax + 1, kMax}, {LONG_MAX, kMax}};
    for (const auto& c : limits) {
        // A limit by itself allocates nothing, so the buffer stays invalid until something needs a
        // block.
        CVqTliBuffer b(c.in);
        EXPECT_EQ(b.GetMaxAllowedSize(), c.limit) << c.in;
        EXPECT_FALSE(b.IsValid());
        b.SetMaxAllowedSize(c.in);
        EXPECT_EQ(b.GetMaxAllowedSize(), c.limit) << c.in;
    }
    EXPECT_EQ(CVqTliBuffer().GetMaxAllowedSize(), kMax);

    CVqTliBuffer small(kMax, 10);
    EXPECT_TRUE(small.IsValid());
    EXPECT_TRUE(small.IsLocalBuffer());
    EXPECT_EQ(small.GetBufferSize(), kMin);
    CVqTliBuffer large(kMax, kMin + 1);
    EXPECT_EQ(large.GetBufferSize(), kMin + 1);

    unsigned char memory[16];
    CVqTliBuffer wrapped(memory, sizeof memory);
    EXPECT_TRUE(wrapped.IsValid());
    EXPECT_FALSE(wrapped.IsLocalBuffer());
    EXPECT_EQ(wrapped.GetMaxAllowedSize(), kMax);
}

TEST(TliBuffer, GrowsByDoublingAndKeepsDataAndFrontBytes)
{
    CVqTliBuffer b;
    AppendPattern(b, kMin);
    EXPECT_EQ(b.GetBufferSize(), kMin); // the first block is the minimum
    const unsigned char front[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // A block of the buffer's own has writable bytes in front of GetBuffer(), and growth must
    // carry them along with the data.
    std::memcpy(b.GetBuffer() - 4, front, 4);

    AppendPattern(b, 1);
    // Doubling goes by the data length: kMin bytes are held and kMin + 1 needed, so the new block
    // has 2 * kMin.
    EXPECT_EQ(b.GetBufferSize(), 2 * kMin);
    EXPECT_EQ(b.GetDataLength(), kMin + 1);
    EXPECT_TRUE(HoldsPattern(b));
    EXPECT_EQ(std::memcmp(b.GetBuffer() - 4, front, 4), 0);

    // A request larger than twice the data grows to exactly what it needs.
    const long big = 5 * kMin;
    AppendPattern(b, big);
    // Twice the data would be 2 * kMin + 2, less than the 6 * kMin + 1 needed here, so the need
    // decides.
    EXPECT_EQ(b.GetBufferSize(), kMin + 1 + big);
    EXPECT_TRUE(HoldsPattern(b));
    EXPECT_EQ(std::memcmp(b.GetBuffer() - 4, front, 4), 0);
}

TEST(TliBuffer, GrowthStopsAtTheLimitWithItsTrace)
{
    TliTraceCapture trace;
    CVqTliBuffer b(kMin + 100);
    AppendPattern(b, kMin);
    AppendPattern(b, 10); // doubling is cut to the limit
    EXPECT_EQ(b.GetBufferSize(), kMin + 100);
    // 10 + 90 fills the last 100 bytes up to the limit without another growth.
    AppendPattern(b, 90);
    unsigned char one = 1;
    EXPECT_FALSE(b.Serialize(1L, &one, 0, 0));
    EXPECT_EQ(b.GetDataLength(), kMin + 100);
    EXPECT_TRUE(HoldsPattern(b));
    EXPECT_FALSE(b.CanFit(LONG_MAX)); // no overflow of dataLength + n
    EXPECT_FALSE(b.CanFit(-1));

    CVqTliBuffer unlimited;
    EXPECT_FALSE(unlimited.CanFit(kMax + 1));
    EXPECT_TRUE(unlimited.CanFit(0));

    // kMin is 32784 here, so the limit reads 32884 and one byte more is 32885. The negative
    // request is refused without a message, and a sum that would overflow is shown as LONG_MAX.
    const std::vector<std::string> expected = {
        "CanFit failed: max = 32884, wanted = 32885",
        "CanFit failed: max = 32884, wanted = 9223372036854775807",
        "CanFit failed: max = 2097152000, wanted = 2097152001",
    };
    EXPECT_EQ(trace.NewMessages(), expected);
}

TEST(TliBuffer, SetSizeRules)
{
    TliTraceCapture trace;
    CVqTliBuffer b(100000);
    EXPECT_FALSE(b.SetSize(100001, CVqTliBuffer::TREAT_KEEP));
    EXPECT_FALSE(b.IsValid());

    ASSERT_TRUE(b.SetSize(1, CVqTliBuffer::TREAT_KEEP)); // rounded up to the minimum
    EXPECT_EQ(b.GetBufferSize(), kMin);
    AppendPattern(b, 50000);
    unsigned char* before = b.GetBuffer();
    EXPECT_TRUE(b.SetSize(40000, CVqTliBuffer::TREAT_KEEP)); // below the data: no change
    EXPECT_EQ(b.GetBuffer(), before);
    EXPECT_EQ(b.GetBufferSize(), 50000); // grown from empty: exactly what was needed

    ASSERT_TRUE(b.SetSize(60000, CVqTliBuffer::TREAT_ZEROFILL));
    EXPECT_EQ(b.GetDataLength(), 50000); // kept, but the bytes are zero
    // Offsets 1 and 49999 held 1 and 79 (49999 modulo 256) under the pattern, so zeros there prove
    // the fill. Offset 0 would prove nothing, as its pattern value is 0 already.
    EXPECT_EQ(b.GetBuffer()[1], 0);
    EXPECT_EQ(b.GetBuffer()[49999], 0);

    ASSERT_TRUE(b.SetSize(40000, CVqTliBuffer::TREAT_UNDEFINED));
    EXPECT_EQ(b.GetDataLength(), 40000); // cut to the new capacity

    b.SetDirection(CVqSerializable::DIR_READ);
    // The switch to reading rewound the cursor, so it is moved beyond kMin for the next resize to
    // cut it.
    b.SetDataPosition(39000);
    ASSERT_TRUE(b.SetSize(kMin, CVqTliBuffer::TREAT_UNDEFINED));
    EXPECT_EQ(b.GetDataPosition(), kMin);

    // Size 0 releases the block even with TREAT_KEEP and data inside, unlike the request for 40000
    // above, which left everything as it was.
    EXPECT_TRUE(b.SetSize(0, CVqTliBuffer::TREAT_KEEP));
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.GetBufferSize(), 0);
    EXPECT_EQ(b.GetDataLength(), 0);

    EXPECT_EQ(trace.NewMessages(), std::vector<std::string>{"Request size too large: 100001"});
}

TEST(TliBuffer, CallerMemoryIsCopiedOutButNeverFreedOrReadBehind)
{
    // Exactly the caller's bytes: reading "front bytes" before them would be
    // an out-of-bounds access, freeing them a double free at the end.
    std::unique_ptr<unsigned char[]> memory(new unsigned char[8]);
    std::memcpy(memory.get(), "abcdefgh", 8);
    CVqTliBuffer b(memory.get(), 8);
    // Marks the caller's 8 bytes as data and the block as full, so a single further byte forces
    // growth.
    b.SetDataLength(8);
    unsigned char more = 'i';
    ASSERT_TRUE(b.Serialize(1L, &more, 0, 0)); // moves the data into a block of its own
    EXPECT_TRUE(b.IsLocalBuffer());
    EXPECT_NE(b.GetBuffer(), memory.get());
    EXPECT_EQ(std::memcmp(b.GetBuffer(), "abcdefghi", 9), 0);
    EXPECT_EQ(std::memcmp(memory.get(), "abcdefgh", 8), 0);

    ASSERT_TRUE(b.ReplaceBuffer(memory.get(), 8, false));
    EXPECT_FALSE(b.IsLocalBuffer());
    EXPECT_EQ(b.GetBuffer(), memory.get());
    // FreeBuffer lets go of the caller's block without deleting it; the unique_ptr still owns it
    // and deletes it after b is gone.
    EXPECT_TRUE(b.FreeBuffer());
    EXPECT_FALSE(b.IsValid());
}

TEST(TliBuffer, HandingBackItsOwnBlockKeepsIt)
{
    CVqTliBuffer b(kMax, kMin);
    unsigned char* own = b.GetBuffer();
    ASSERT_TRUE(b.ReplaceBuffer(own, kMin, false));
    EXPECT_EQ(b.GetBuffer(), own);
    EXPECT_TRUE(b.IsLocalBuffer());
    // Writing through the block afterwards would hit freed memory if the replacement had released
    // it.
    AppendPattern(b, 8);
}

TEST(TliBuffer, AppendingItsOwnBytesSurvivesGrowth)
{
    CVqTliBuffer b;
    AppendPattern(b, kMin);
    // The source lies in the block that the growth replaces and frees.
    ASSERT_TRUE(b.Serialize(256L, b.GetBuffer(), 0, 0));
    EXPECT_EQ(b.GetBufferSize(), 2 * kMin);
    // The copied bytes are the first 256 of the pattern, so each equals its index.
    for (long i = 0; i < 256; ++i)
        ASSERT_EQ(b.GetBuffer()[kMin + i], static_cast<unsigned char>(i)) << i;
}

TEST(TliBuffer, ZeroFillClearsTheCapacity)
{
    CVqTliBuffer b(kMax, kMin);
    AppendPattern(b, 300);
    b.ZeroFill();
    EXPECT_EQ(b.GetDataLength(), 300);
    // The loop runs to the capacity, far beyond the 300 data bytes, because ZeroFill covers the
    // spare room too.
    for (long i = 0; i < b.GetBufferSize(); ++i)
        ASSERT_EQ(b.GetBuffer()[i], 0) << i;
    CVqTliBuffer none;
    none.ZeroFill(); // no block: nothing to do
}

} // namespace
