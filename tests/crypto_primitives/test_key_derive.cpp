/*
 * Checks two ways of deriving keys: Fips140DeriveKey, a SHA-256 counter scheme, and
 * LegacyDeriveKey, which copies or hashes a text once. The helpers rebuild the expected bytes with
 * OpenSSL's EVP_Digest alone, so an error in the library's own digest code cannot hide on both
 * sides. ExpectedKdf joins Counter, secret, Label and contexts into a message per block and cuts
 * the joined digests to length. The fixture prepares the toolkit; the last test runs without it
 * and expects -66 wherever a digest is needed.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestEnv.h"
#include "VqDigest.h"
#include "VqKeyDerive.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Digest(const EVP_MD* md, const Bytes& message)
{
    // Sizing the result by the algorithm lets whole vectors be compared: 16 bytes for MD5, 20 for
    // SHA-1, 32 for SHA-256.
    Bytes out(EVP_MD_get_size(md));
    unsigned int n = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &n, md, nullptr);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Four bytes, highest first: block 1 starts with 0, 0, 0, 1.
Bytes Counter(unsigned i)
{
    return {static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
            static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
}

// Two bytes, lowest first, the opposite order to Counter: 0x0102 becomes 2, 1. Swapping them would
// change every derived key.
Bytes Label(int label)
{
    return {static_cast<unsigned char>(label & 0xff), static_cast<unsigned char>((label >> 8) & 0xff)};
}

// The counter-mode derivation computed independently: block i hashes the
// counter, the secret, the label and the context items, in that order.
Bytes ExpectedKdf(int label, size_t outLen, const Bytes& z, std::initializer_list<Bytes> contexts)
{
    Bytes out;
    // Counting starts at 1, and whole 32-byte blocks are added until there is enough. For 33 bytes
    // two blocks are computed, and the resize drops the last 31 bytes.
    for (unsigned i = 1; out.size() < outLen; ++i) {
        Bytes message = Cat({Counter(i), z, Label(label)});
        for (const Bytes& c : contexts)
            message.insert(message.end(), c.begin(), c.end());
        const Bytes block = Digest(EVP_sha256(), message);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(outLen);
    return out;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Values step by 13 and wrap at 256. Different seeds give the two 16-byte contexts different
// contents, so exchanging them would change the result.
Bytes Pattern(size_t n, unsigned char seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + 13 * i);
    return b;
}

}  // namespace

class KeyDerivation : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
};

TEST_F(KeyDerivation, AgentKeyLabelGivesTwoCounterBlocks)
{
    // The 48 bytes need one full block and the first 16 bytes of a second. The messages are
    // written out by hand with the label as {7, 0}, which checks the layout without relying on
    // ExpectedKdf.
    const Bytes agentKey = Pattern(24, 1);
    Bytes out(48);
    ASSERT_EQ(Fips140DeriveKey(VQ_KDF_LABEL_AGENT_KEY, 48, out.data(), agentKey.data(), 24, nullptr, 0,
                               nullptr, 0, nullptr, 0), 0);
    const Bytes first = Digest(EVP_sha256(), Cat({Counter(1), agentKey, {7, 0}}));
    const Bytes second = Digest(EVP_sha256(), Cat({Counter(2), agentKey, {7, 0}}));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), first);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(second.begin(), second.begin() + 16));
}

TEST_F(KeyDerivation, ContextItemsLengthsAndLabelsFollowTheCounterScheme)
{
    const Bytes secret = Text("shared secret"), cr = Pattern(16, 3), sr = Pattern(16, 9),
                c3 = Pattern(5, 77);
    // A context item is left out when its pointer is null or its length is 0. The "skipped item"
    // row has one of each around sr, and sr is still hashed, so an unusable item does not end the
    // list as it would in SHA256DigestMulti. The lengths 1, 33, 64 and 100 cover a cut block, a
    // block plus one byte, exact blocks and several blocks.
    const struct {
        const char* name;
        int label;
        int outLen;
        const unsigned char* c1;
        uint32_t l1;
        const unsigned char* c2;
        uint32_t l2;
        const unsigned char* c3;
        uint32_t l3;
        Bytes expected;
    } cases[] = {
        {"handshake KEK", 13, 16, cr.data(), 16, sr.data(), 16, nullptr, 0,
         ExpectedKdf(13, 16, secret, {cr, sr})},
        {"three contexts", 13, 32, cr.data(), 16, sr.data(), 16, c3.data(), 5,
         ExpectedKdf(13, 32, secret, {cr, sr, c3})},
        {"skipped item leaves no gap", 7, 20, nullptr, 16, sr.data(), 16, cr.data(), 0,
         ExpectedKdf(7, 20, secret, {sr})},
        {"label low byte first", 0x0102, 16, nullptr, 0, nullptr, 0, nullptr, 0,
         ExpectedKdf(0x0102, 16, secret, {})},
        {"tea key", 12, 16, nullptr, 0, nullptr, 0, nullptr, 0, ExpectedKdf(12, 16, secret, {})},
        {"one byte", 7, 1, nullptr, 0, nullptr, 0, nullptr, 0, ExpectedKdf(7, 1, secret, {})},
        {"exact blocks", 7, 64, nullptr, 0, nullptr, 0, nullptr, 0, ExpectedKdf(7, 64, secret, {})},
        {"block and a byte", 7, 33, nullptr, 0, nullptr, 0, nullptr, 0, ExpectedKdf(7, 33, secret, {})},
        {"long output", 7, 100, cr.data(), 16, nullptr, 0, nullptr, 0, ExpectedKdf(7, 100, secret, {cr})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight guard bytes follow the requested length; they must still be 0xEE afterwards, which
        // shows that the cut last block is not written out whole.
        Bytes out(c.outLen + 8, 0xEE);
        ASSERT_EQ(Fips140DeriveKey(c.label, c.outLen, out.data(), secret.data(),
                                   static_cast<uint32_t>(secret.size()), c.c1, c.l1, c.c2, c.l2, c.c3,
                                   c.l3), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.outLen), c.expected);
        EXPECT_EQ(Bytes(out.begin() + c.outLen, out.end()), Bytes(8, 0xEE)) << "wrote past outLen";
    }
}

// An empty secret ends the hashed list at once: only the counter is hashed.
TEST_F(KeyDerivation, EmptySecretHashesTheCounterAlone)
{
    const unsigned char z[1] = {0};
    const Bytes context = Pattern(16, 5);
    Bytes out(40);
    // The pointer is valid and only the length is 0, so the call succeeds, but neither the label
    // nor the 16 context bytes affect the output. Such keys depend on nothing but the block
    // number.
    ASSERT_EQ(Fips140DeriveKey(7, 40, out.data(), z, 0, context.data(), 16, nullptr, 0, nullptr, 0), 0);
    const Bytes first = Digest(EVP_sha256(), Counter(1));
    const Bytes second = Digest(EVP_sha256(), Counter(2));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), first);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(second.begin(), second.begin() + 8));
}

TEST_F(KeyDerivation, RefusesBadArguments)
{
    const unsigned char z[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[16];
    // Missing pointers and an output length below 1 give -100. Label 13 also demands a secret of
    // at least 4 bytes, so 3 gives -101 and 4 passes, while label 7 accepts the same 3 bytes.
    const struct {
        int label;
        int outLen;
        unsigned char* out;
        const unsigned char* z;
        uint32_t zLen;
        int result;
    } cases[] = {
        {7, 16, out, nullptr, 8, -100},  {7, 16, nullptr, z, 8, -100}, {7, 0, out, z, 8, -100},
        {7, -1, out, z, 8, -100},       {13, 16, out, z, 3, -101},    {13, 16, out, z, 0, -101},
        {13, 16, out, z, 4, 0},          {7, 16, out, z, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "label " << c.label << " outLen " << c.outLen << " zLen "
                                        << c.zLen);
        EXPECT_EQ(Fips140DeriveKey(c.label, c.outLen, c.out, c.z, c.zLen, nullptr, 0, nullptr, 0,
                                   nullptr, 0), c.result);
    }
}

TEST_F(KeyDerivation, LegacyCopyKeepsAtMostTwentyThreeBytesAndRoomForATerminator)
{
    const std::string forty(40, 'k');
    // The copied count is the smallest of the text length, outLen - 1 and 23. Forty characters
    // give 23 in a 48-byte buffer and 9 in a 10-byte one; a one-byte buffer holds only the
    // terminator.
    const struct {
        std::string text;
        int outLen;
        size_t copied;
    } cases[] = {
        {"abc", 3, 2}, {"abc", 48, 3}, {forty, 48, 23}, {forty, 10, 9}, {"", 8, 0}, {"a", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " into " + std::to_string(c.outLen));
        Bytes out(c.outLen, 0xAA);
        ASSERT_EQ(LegacyDeriveKey(VQ_LEGACY_KDF_COPY, c.text.c_str(), out.data(), c.outLen), 0);
        // Comparing the whole buffer with a zeroed one also proves that the bytes behind the copy
        // were cleared of 0xAA.
        Bytes expected(c.outLen, 0);
        std::memcpy(expected.data(), c.text.data(), c.copied);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(KeyDerivation, LegacyDigestsFillTheFrontAndZeroTheRest)
{
    const std::string seed = "agent key seed";
    const Bytes md5 = Digest(EVP_md5(), Text(seed));
    const Bytes sha1 = Digest(EVP_sha1(), Text(seed));
    // Outputs shorter than the digest receive its first bytes and longer ones are padded with
    // zeros: MD5 into 48 bytes leaves 32 zeros, into 15 it loses one byte. Lengths just below the
    // digest size test that cut.
    const struct {
        int type;
        int outLen;
        const Bytes& digest;
    } cases[] = {
        {VQ_LEGACY_KDF_MD5, 48, md5},  {VQ_LEGACY_KDF_MD5, 16, md5},  {VQ_LEGACY_KDF_MD5, 15, md5},
        {VQ_LEGACY_KDF_MD5, 4, md5},   {VQ_LEGACY_KDF_SHA1, 48, sha1}, {VQ_LEGACY_KDF_SHA1, 20, sha1},
        {VQ_LEGACY_KDF_SHA1, 19, sha1}, {VQ_LEGACY_KDF_SHA1, 1, sha1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " outLen " << c.outLen);
        Bytes out(c.outLen, 0xAA);
        ASSERT_EQ(LegacyDeriveKey(c.type, seed.c_str(), out.data(), c.outLen), 0);
        Bytes expected(c.outLen, 0);
        std::memcpy(expected.data(), c.digest.data(), std::min<size_t>(c.outLen, c.digest.size()));
        EXPECT_EQ(out, expected);
    }
}

TEST_F(KeyDerivation, LegacyRefusesBadArguments)
{
    unsigned char out[8];
    EXPECT_EQ(LegacyDeriveKey(3, "seed", nullptr, 8), -1);
    std::memset(out, 0xAA, sizeof out);
    // A size of 0 is refused before anything is written, so the first byte keeps its value.
    EXPECT_EQ(LegacyDeriveKey(3, "seed", out, 0), -1);
    EXPECT_EQ(out[0], 0xAA);

    // A missing text gives -1 and a type outside 1 to 3 gives -2. In both cases the usable buffer
    // is zeroed, so no old bytes can be taken for a key.
    const struct { int type; const char* text; int result; } cases[] = {
        {3, nullptr, -1}, {0, "seed", -2}, {4, "seed", -2}, {-1, "seed", -2},
    };
    for (const auto& c : cases) {
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(LegacyDeriveKey(c.type, c.text, out, sizeof out), c.result);
        EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0)) << "type " << c.type;
    }
}

TEST(KeyDerivationWithoutToolkit, ReportsTheDigestFailure)
{
    const unsigned char z[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[16];
    // The digest's own -66 is passed on unchanged, so callers can tell a missing toolkit from the
    // argument errors -100 and -101.
    EXPECT_EQ(Fips140DeriveKey(7, 16, out, z, 8, nullptr, 0, nullptr, 0, nullptr, 0), -66);
    EXPECT_EQ(LegacyDeriveKey(3, "seed", out, 16), -66);
    EXPECT_EQ(LegacyDeriveKey(1, "seed", out, 16), 0) << "the copy needs no toolkit";
}
