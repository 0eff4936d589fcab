/*
 * Runs two Base64 coder pairs through one contract: the library's own ascii_encode and
 * ascii_decode, and the toolkit-backed pair ending in _zxpki. A call returns a length or -1, and a
 * usable output buffer is zeroed wherever it holds no result. To make that visible, tests fill
 * buffers with 'x' or 0xAA first and then look for zeros. ExpectRfcVectors takes either pair as
 * function pointers, so both face the same vectors. The ToolkitBase64 fixture prepares the toolkit
 * before its tests, while the last test relies on finding it unprepared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestEnv.h"
#include "VqBase64.h"

namespace {

// Both strings are zero-terminated and measured with strlen, so a vector added here must not
// contain a zero byte.
struct Rfc4648Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Rfc4648Vector kRfc4648[] = {
    {"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

const unsigned char* bytes(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

// Reports the first non-zero byte as failure; an empty range counts as zero-filled.
bool allZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// Both coder pairs must keep these exact signatures, or they can no longer be passed to
// ExpectRfcVectors.
typedef int (*Encoder)(const unsigned char*, int, char*, int);
typedef int (*Decoder)(const char*, unsigned char*, int);

// Both coders: the text, and the bytes back, with the rest of each buffer
// zero-filled.
void ExpectRfcVectors(Encoder encode, Decoder decode)
{
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        const int n = static_cast<int>(std::strlen(v.plain));
        const int len = static_cast<int>(std::strlen(v.encoded));
        // The longest vector, "foobar", needs 8 characters and a terminator, which leaves 7 more
        // bytes to prove the zero fill.
        char text[16];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(encode(bytes(v.plain), n, text, sizeof text), len);
        EXPECT_STREQ(text, v.encoded);
        // Starting at text + len includes the terminator in the check, since the returned length
        // does not count it.
        EXPECT_TRUE(allZero(text + len, sizeof text - len));

        unsigned char plain[16];
        std::memset(plain, 0xAA, sizeof plain);
        EXPECT_EQ(decode(v.encoded, plain, sizeof plain), n);
        EXPECT_EQ(std::memcmp(plain, v.plain, n), 0);
        EXPECT_TRUE(allZero(plain + n, sizeof plain - n));
    }
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheRfcVectors)
{
    ExpectRfcVectors(ascii_encode, ascii_decode);
}

TEST(Base64, EncodedSizeCountsPaddingAndTerminator)
{
    // The size is four characters per started group of three bytes, plus the terminator: 4 bytes
    // make 2 groups, so 9. No input, or a negative count, leaves the terminator alone. 0x5FFFFFFD
    // bytes make 536870911 groups and 2147483645 characters with the terminator, which still fits
    // an int; one byte more starts another group and overflows, hence -1.
    const struct { int n; int size; } cases[] = {
        {0, 1}, {-7, 1}, {1, 5}, {2, 5}, {3, 5}, {4, 9}, {48, 65}, {0x5FFFFFFD, 0x7FFFFFFD}, {0x5FFFFFFE, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii_encode_get_size(c.n), c.size) << c.n;
}

TEST(Base64, EncodeNeedsRoomForTheWholeTextAndItsTerminator)
{
    char out[5];
    std::memset(out, 'x', sizeof out);
    // Four bytes would hold "QQ==" but not its terminator, so the call fails instead of returning
    // an unterminated text. The fifth byte lies outside the size passed in and must keep its 'x'.
    EXPECT_EQ(ascii_encode(bytes("A"), 1, out, 4), -1);
    EXPECT_TRUE(allZero(out, 4));
    EXPECT_EQ(out[4], 'x');

    EXPECT_EQ(ascii_encode(bytes("A"), 1, out, 5), 4);
    EXPECT_STREQ(out, "QQ==");
    EXPECT_EQ(ascii_encode(bytes("ABC"), 3, out, 5), 4);
    EXPECT_STREQ(out, "QUJD");
}

TEST(Base64, EncodeRefusesBadArguments)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ascii_encode(bytes("A"), 1, nullptr, 8), -1);
    EXPECT_EQ(ascii_encode(bytes("A"), 1, out, 0), -1);
    EXPECT_EQ(out[0], 'x') << "an unusable buffer is left untouched";

    // Once the buffer itself is usable it is cleared before the failure is returned, so a caller
    // who overlooks -1 reads an empty string and not stale text.
    EXPECT_EQ(ascii_encode(nullptr, 1, out, sizeof out), -1);
    EXPECT_TRUE(allZero(out, sizeof out));
    std::memset(out, 'x', sizeof out);
    // Encoding nothing is an error, although ascii_encode_get_size(0) gives 1 and decoding an
    // empty text succeeds with 0.
    EXPECT_EQ(ascii_encode(bytes("A"), 0, out, sizeof out), -1);
    EXPECT_TRUE(allZero(out, sizeof out));
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ascii_encode(bytes("A"), -1, out, sizeof out), -1);
    EXPECT_TRUE(allZero(out, sizeof out));
}

TEST(Base64, DecodeIsStrictAboutPaddingAndAlphabet)
{
    // White space is skipped anywhere, even between two padding signs. Unused bits must be zero:
    // in "QR==" the R is 17, binary 010001, and its low four bits belong to no byte, so the text
    // is refused; "QUJ=" fails the same way on two bits. Padding cannot be missing, surplus or
    // followed by data, and '-' from the URL-safe alphabet is not accepted. The \x80 case covers a
    // byte that is negative where char is signed.
    const struct {
        const char* text;
        int result;
        const char* plain;
    } cases[] = {
        {"QQ==", 1, "A"},      {"QUI=", 2, "AB"},      {"QUJD", 3, "ABC"},
        {"QQ= =", 1, "A"},     {"QU JD", 3, "ABC"},    {" Q\tQ\r\n=\n= ", 1, "A"},
        {"", 0, ""},           {" \n\t ", 0, ""},      {"QUJDRA==", 4, "ABCD"},
        {"QQ", -1, ""},        {"QUI", -1, ""},        {"Q", -1, ""},
        {"QR==", -1, ""},      {"QUJ=", -1, ""},       {"QQ==QQ==", -1, ""},
        {"QQ==A", -1, ""},     {"=AAA", -1, ""},       {"Q===", -1, ""},
        {"QQ=", -1, ""},       {"QQ=A", -1, ""},       {"QUI==", -1, ""},
        {"QU*D", -1, ""},      {"QUJD\x80", -1, ""},   {"QU-D", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        unsigned char out[8];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(ascii_decode(c.text, out, sizeof out), c.result);
        // A failed decode counts as no bytes, so the whole buffer must be zero, even when valid
        // groups came before the error as in "QUJD\x80".
        const int n = c.result > 0 ? c.result : 0;
        EXPECT_EQ(std::memcmp(out, c.plain, n), 0);
        EXPECT_TRUE(allZero(out + n, sizeof out - n));
    }
}

TEST(Base64, DecodeNeedsRoomForExactlyTheDecodedBytes)
{
    unsigned char out[3];
    // Decoded data is binary and gets no terminator, so three bytes of room are enough for three
    // bytes of output.
    EXPECT_EQ(ascii_decode("QUJD", out, 3), 3);
    EXPECT_EQ(std::memcmp(out, "ABC", 3), 0);

    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ascii_decode("QUJD", out, 2), -1);
    EXPECT_TRUE(allZero(out, 2));
    EXPECT_EQ(out[2], 0xAA) << "nothing is written beyond outSize";
}

TEST(Base64, DecodeRefusesBadArguments)
{
    unsigned char out[4];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ascii_decode("QQ==", nullptr, 4), -1);
    EXPECT_EQ(ascii_decode("QQ==", out, 0), -1);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(ascii_decode(nullptr, out, sizeof out), -1);
    EXPECT_TRUE(allZero(out, sizeof out));
}

TEST(Base64, StripDecodeRemovesWhiteSpaceFirst)
{
    unsigned char out[6];
    EXPECT_EQ(ascii_strip_decode("Zm9v\r\n  YmFy\n", out, sizeof out), 6);
    EXPECT_EQ(std::memcmp(out, "foobar", 6), 0);
    // The buffer still holds "foobar" from the call above, so the zeros show that an empty result
    // clears it too.
    EXPECT_EQ(ascii_strip_decode(" \n", out, sizeof out), 0);
    EXPECT_TRUE(allZero(out, sizeof out));

    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ascii_strip_decode(nullptr, out, sizeof out), -1);
    EXPECT_TRUE(allZero(out, sizeof out));
    EXPECT_EQ(ascii_strip_decode("Zm9v", out, 2), -1);
}

TEST(Base64, LongBinaryRoundTrip)
{
    std::vector<unsigned char> data(1000);
    // The factor 7 is odd, so the values run through all 256 bytes before repeating. The 1000
    // bytes end in a group of one, which brings two padding signs into the text.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    const int size = ascii_encode_get_size(static_cast<int>(data.size()));
    std::vector<char> text(size);
    ASSERT_EQ(ascii_encode(data.data(), static_cast<int>(data.size()), text.data(), size), size - 1);
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(ascii_decode(text.data(), back.data(), static_cast<int>(back.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(back, data);
}

class ToolkitBase64 : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
};

TEST_F(ToolkitBase64, AgreesWithTheRfcVectors)
{
    ExpectRfcVectors(ascii_encode_zxpki, ascii_decode_zxpki);
}

TEST_F(ToolkitBase64, ResultMustFitTheBuffer)
{
    char text[4];
    // Unlike ascii_encode, which would refuse this size, the toolkit encoder needs room for the
    // text only. Callers who want a C string must pass at least one byte more, which is why memcmp
    // is used here.
    EXPECT_EQ(ascii_encode_zxpki(bytes("foo"), 3, text, 4), 4);
    EXPECT_EQ(std::memcmp(text, "Zm9v", 4), 0) << "a text that fills out exactly is not terminated";
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ascii_encode_zxpki(bytes("foo"), 3, text, 3), -1);
    EXPECT_TRUE(allZero(text, 3));

    unsigned char plain[6];
    EXPECT_EQ(ascii_decode_zxpki("Zm9vYmFy", plain, 6), 6);
    EXPECT_EQ(std::memcmp(plain, "foobar", 6), 0);
    std::memset(plain, 0xAA, sizeof plain);
    EXPECT_EQ(ascii_decode_zxpki("Zm9vYmFy", plain, 5), -1);
    EXPECT_TRUE(allZero(plain, 5));
}

TEST_F(ToolkitBase64, RefusesBadArguments)
{
    char text[8];
    unsigned char plain[8];
    EXPECT_EQ(ascii_encode_zxpki(bytes("f"), 1, nullptr, 8), -1);
    EXPECT_EQ(ascii_encode_zxpki(bytes("f"), 1, text, 0), -1);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ascii_encode_zxpki(nullptr, 1, text, sizeof text), -1);
    EXPECT_TRUE(allZero(text, sizeof text));
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ascii_encode_zxpki(bytes("f"), 0, text, sizeof text), -1);
    EXPECT_TRUE(allZero(text, sizeof text));

    EXPECT_EQ(ascii_decode_zxpki("Zg==", nullptr, 8), -1);
    EXPECT_EQ(ascii_decode_zxpki("Zg==", plain, 0), -1);
    std::memset(plain, 0xAA, sizeof plain);
    EXPECT_EQ(ascii_decode_zxpki(nullptr, plain, sizeof plain), -1);
    EXPECT_TRUE(allZero(plain, sizeof plain));
    std::memset(plain, 0xAA, sizeof plain);
    EXPECT_EQ(ascii_decode_zxpki("", plain, sizeof plain), 0);
    EXPECT_TRUE(allZero(plain, sizeof plain));
    std::memset(plain, 0xAA, sizeof plain);
    // The error comes after a valid first byte, "f", and that byte must not remain in the buffer.
    EXPECT_EQ(ascii_decode_zxpki("Zg=*", plain, sizeof plain), -1);
    EXPECT_TRUE(allZero(plain, sizeof plain));
}

TEST(ToolkitBase64WithoutToolkit, Fails)
{
    char text[8];
    unsigned char plain[8];
    // An unprepared toolkit gives the same -1 as bad arguments, so the result alone does not tell
    // a caller which of the two happened.
    EXPECT_EQ(ascii_encode_zxpki(bytes("f"), 1, text, sizeof text), -1);
    EXPECT_EQ(ascii_decode_zxpki("Zg==", plain, sizeof plain), -1);
    // The library's own coder needs no toolkit.
    EXPECT_EQ(ascii_encode(bytes("f"), 1, text, sizeof text), 4);
}
