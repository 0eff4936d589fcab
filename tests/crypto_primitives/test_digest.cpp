/*
 * Checks the MD5, SHA-1 and SHA-256 wrappers and their HMACs against published vectors, and
 * against OpenSSL's HMAC where key length or empty data is the point. Success is 0, and bad
 * arguments give -1, except that an HMAC without an output buffer gives -2. The Digests fixture
 * prepares the toolkit before its tests. DigestsWithoutToolkit prepares nothing and expects -66
 * from the same functions, so it must find the toolkit unprepared.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "CryptoTestEnv.h"
#include "VqDigest.h"

namespace {

enum Algorithm { kMd5, kSha1, kSha256 };

// Gives the three wrappers one signature so that tables can choose the algorithm by value. SHA-1
// needs the cast because its wrapper writes to a char buffer.
int Digest(Algorithm a, const void* data, int len, unsigned char* out)
{
    switch (a) {
    case kMd5: return MD5MakeDigest(data, len, out);
    case kSha1: return SHA1MakeDigest(data, len, reinterpret_cast<char*>(out));
    case kSha256: return SHA256MakeDigest(data, len, out);
    }
    // Not reached for the three enumerators; 99 equals none of the results the tests expect, so a
    // forgotten case would fail them.
    return 99;
}

// Limits comparisons to the bytes an algorithm writes: with SHA-1, the last 12 of the 32 buffer
// bytes are never set.
size_t DigestSize(Algorithm a)
{
    return a == kMd5 ? 16 : a == kSha1 ? 20 : 32;
}

// These 56 bytes, the 0x80 padding byte and the 8-byte length come to 65, one more than a 64-byte
// block, so the hash has to process a second block.
const char kTwoBlockMessage[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kLargeKeyText[] = "Test Using Larger Than Block-Size Key - Hash Key First";

}  // namespace

class Digests : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
};

// RFC 1321 appendix A.5 and FIPS 180 examples.
TEST_F(Digests, MatchPublishedVectors)
{
    const struct {
        Algorithm algorithm;
        const char* message;
        const char* digest;
    } vectors[] = {
        {kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kSha1, kTwoBlockMessage, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kSha256, kTwoBlockMessage, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string("message \"") + v.message + "\"");
        unsigned char out[32];
        // A failed call has to end the test here, because the buffer is uninitialised and must not
        // be compared.
        ASSERT_EQ(Digest(v.algorithm, v.message, static_cast<int>(std::strlen(v.message)), out), 0);
        EXPECT_EQ(ToHex(out, DigestSize(v.algorithm)), v.digest);
    }
}

TEST_F(Digests, MultiPartDigestStopsAtTheFirstEmptyItem)
{
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string ab = "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // A list ends at the first item whose pointer is null or whose length is zero. Here "ab" and
    // "c" hash like "abc" in one piece, and "zzz" behind the end is ignored. In zeroLength the
    // {"c", 0} item already ends the list, so only "ab" is hashed. In none the null pointer ends
    // it despite its length of 5, which leaves the digest of an empty message.
    const DigestItem_t split[] = {{"ab", 2}, {"c", 1}, {nullptr, 0}, {"zzz", 3}};
    const DigestItem_t zeroLength[] = {{"ab", 2}, {"c", 0}, {"c", 1}, {nullptr, 0}};
    const DigestItem_t none[] = {{nullptr, 5}, {"abc", 3}};
    const struct {
        const DigestItem_t* list;
        const std::string& digest;
    } cases[] = {{split, abc}, {zeroLength, ab}, {none, empty}};
    for (const auto& c : cases) {
        unsigned char out[32];
        ASSERT_EQ(SHA256DigestMulti(c.list, out), 0);
        EXPECT_EQ(ToHex(out, 32), c.digest);
    }
}

TEST_F(Digests, RefuseBadArguments)
{
    unsigned char out[32];
    for (Algorithm a : {kMd5, kSha1, kSha256}) {
        // A null message is refused even with length 0; an empty message needs a real pointer, as
        // with "" in the vectors. The HMAC functions differ and accept null data when the length
        // is 0.
        EXPECT_EQ(Digest(a, nullptr, 0, out), -1);
        EXPECT_EQ(Digest(a, "abc", -1, out), -1);
        EXPECT_EQ(Digest(a, "abc", 3, nullptr), -1);
    }
    // An empty list is valid input, so the -1 for the second call can only come from the missing
    // output buffer.
    const DigestItem_t list[] = {{nullptr, 0}};
    EXPECT_EQ(SHA256DigestMulti(nullptr, out), -1);
    EXPECT_EQ(SHA256DigestMulti(list, nullptr), -1);
}

// RFC 2202 (HMAC-SHA1) and RFC 4231 (HMAC-SHA256) test cases 1, 2, 3 and 6.
TEST_F(Digests, HmacsMatchPublishedVectors)
{
    // The 80-byte and 131-byte keys are longer than the 64-byte block of both hashes, so HMAC
    // replaces them by their digest first. The table below holds references to these strings,
    // which must therefore outlive it.
    const std::string k0b(20, '\x0b'), jefe("Jefe"), kaa20(20, '\xaa'), kaa80(80, '\xaa'),
        kaa131(131, '\xaa'), hiThere("Hi There"), want("what do ya want for nothing?"),
        dd50(50, '\xdd'), large(kLargeKeyText);
    const struct {
        bool sha256;
        const std::string& key;
        const std::string& data;
        const char* mac;
    } vectors[] = {
        {false, k0b, hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {false, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {false, kaa20, dd50, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {false, kaa80, large, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {true, k0b, hiThere, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {true, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {true, kaa20, dd50, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {true, kaa131, large, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.mac);
        char out[32];
        // The wrappers take the key length in bits but the data length in bytes, so the 131-byte
        // key is passed as 1048.
        const int bits = static_cast<int>(v.key.size() * 8);
        const int len = static_cast<int>(v.data.size());
        const int rc = v.sha256
            ? SHA256MakeHmac(v.key.data(), bits, reinterpret_cast<const unsigned char*>(v.data.data()),
                             len, out)
            : SHA1MakeHmac(v.key.data(), bits, v.data.data(), len, out);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ToHex(out, v.sha256 ? 32 : 20), v.mac);
    }
}

// Peers key their HMACs by a length in bits: 16 bits use two key bytes.
TEST_F(Digests, HmacKeyLengthIsCountedInBits)
{
    const unsigned char key[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                   21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    const unsigned char data[] = "the handshake hello";
    // A started byte counts whole: 17 bits round up to 3 key bytes, while 16 use exactly 2.
    // Passing a byte count by mistake would silently shorten the key and produce a different MAC.
    const struct { int bits; int bytesUsed; } cases[] = {{16, 2}, {17, 3}, {8, 1}, {160, 20}, {256, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        unsigned char expected[32];
        unsigned int n = 0;
        // The reference value comes straight from OpenSSL with the key length in bytes; sizeof
        // data - 1 leaves out the string's terminator.
        HMAC(EVP_sha256(), key, c.bytesUsed, data, sizeof data - 1, expected, &n);
        char out[32];
        ASSERT_EQ(SHA256MakeHmac(reinterpret_cast<const char*>(key), c.bits, data,
                                 static_cast<int>(sizeof data - 1), out), 0);
        EXPECT_EQ(ToHex(out, 32), ToHex(expected, 32));

        HMAC(EVP_sha1(), key, c.bytesUsed, data, sizeof data - 1, expected, &n);
        ASSERT_EQ(SHA1MakeHmac(reinterpret_cast<const char*>(key), c.bits,
                               reinterpret_cast<const char*>(data), static_cast<int>(sizeof data - 1),
                               out), 0);
        EXPECT_EQ(ToHex(out, 20), ToHex(expected, 20));
    }
}

TEST_F(Digests, HmacRefusesBadArguments)
{
    const char key[] = "0123456789abcdef";
    // Each row spoils one argument and keeps the others valid, so the error has a single cause.
    // The last row shows that null data is refused once its length is above zero.
    const struct {
        const char* key;
        int bits;
        const char* data;
        int len;
    } cases[] = {
        {nullptr, 128, "abc", 3},
        {key, -8, "abc", 3},
        {key, 128, "abc", -1},
        {key, 128, nullptr, 3},
    };
    for (const auto& c : cases) {
        char out[32];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(SHA1MakeHmac(c.key, c.bits, c.data, c.len, out), -1);
        // On refusal the first output byte is cleared, so the old contents do not pass for a MAC
        // or read as a string.
        EXPECT_EQ(out[0], 0);
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(SHA256MakeHmac(c.key, c.bits, reinterpret_cast<const unsigned char*>(c.data), c.len,
                                 out), -1);
        EXPECT_EQ(out[0], 0);
    }
    // A null output has its own code, -2, which tells it apart from the faults in the table.
    EXPECT_EQ(SHA1MakeHmac(key, 128, "abc", 3, nullptr), -2);
    EXPECT_EQ(SHA256MakeHmac(key, 128, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr), -2);
}

TEST_F(Digests, HmacOfNoDataIsTheRfcValue)
{
    // HMAC-SHA256 with an empty message, computed independently.
    const char key[] = "key";
    unsigned char expected[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key, 3, nullptr, 0, expected, &n);
    char out[32];
    // The 24 bits cover the three letters of the key without its terminator. Null data is accepted
    // here because its length is 0.
    ASSERT_EQ(SHA256MakeHmac(key, 24, nullptr, 0, out), 0);
    EXPECT_EQ(ToHex(out, 32), ToHex(expected, 32));
}

// Without a settled FIPS mode the toolkit cannot be prepared, and every
// toolkit-backed primitive says so instead of computing anything.
TEST(DigestsWithoutToolkit, ReportTheToolkitUnavailable)
{
    unsigned char out[32];
    char mac[32] = {'x'};
    const DigestItem_t list[] = {{"abc", 3}, {nullptr, 0}};
    EXPECT_EQ(MD5MakeDigest("abc", 3, out), -66);
    EXPECT_EQ(SHA1MakeDigest("abc", 3, mac), -66);
    EXPECT_EQ(SHA256MakeDigest("abc", 3, out), -66);
    EXPECT_EQ(SHA256DigestMulti(list, out), -66);
    EXPECT_EQ(SHA1MakeHmac("k", 8, "abc", 3, mac), -66);
    EXPECT_EQ(SHA256MakeHmac("k", 8, out, 3, mac), -66);
    // Argument checks still come first.
    EXPECT_EQ(MD5MakeDigest(nullptr, 3, out), -1);
    // The -2 for a missing output also wins over -66, so argument errors look the same whether or
    // not the toolkit is ready.
    EXPECT_EQ(SHA1MakeHmac("k", 8, "abc", 3, nullptr), -2);
    EXPECT_EQ(Vq_LumiqPrep(), -2) << "the state stays unset and the next call tries again";
}
