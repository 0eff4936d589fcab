/*
 * Tests a holder that owns a cipher, forwards keys, seeds and random bytes to it, and offers
 * buffer forms of encryption and decryption with argument checks and result codes. The AES cases
 * key an agent-side and a server-side holder from the same material, so that one can open what the
 * other sealed. The ownership case uses a recording cipher that writes into a probe outliving it.
 * The fixture settles the FIPS mode before preparing the toolkit, because preparation refuses an
 * unset mode.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "AesCryptoProviderTLI.h"
#include "LumiqPrep.h"
#include "VqAgentTliCryptoProvider.h"
#include "VqFips140Mode.h"
#include "VqTliBuffer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Holder = CVqAgentTliCryptoProvider;

/* Records what reaches it and when it is deleted. */
struct Probe {
    int deleted = 0;
    // The -1 tells a call that never came from one that passed 0.
    int seedLength = -1;
    int keyBits = -1;
};

// Writes into a Probe held by reference, so the counts can be read after the holder has deleted
// the cipher; the Probe must outlive it. Encryption and decryption produce nothing, and the 7 from
// GetRandomBytes is a recognisable result for checking that the holder passes it on.
class ProbeCipher : public CCryptoProviderTLI {
public:
    explicit ProbeCipher(Probe& probe) : m_probe(probe) {}
    ~ProbeCipher() override { ++m_probe.deleted; }
    int SetSessionKey(const unsigned char*, const unsigned char*, int keyBits, int) override
    {
        m_probe.keyBits = keyBits;
        return 0;
    }
    int Encrypt(unsigned char*, int& length, unsigned char*) override { return length = 0; }
    int Decrypt(unsigned char*, int& length, unsigned char*) override { return length = 0; }
    int EncryptionResultSize(int n) override { return n; }
    void SetRandomSeed(unsigned char*, int length) override { m_probe.seedLength = length; }
    int GetRandomBytes(int, unsigned char*) override { return 7; }

private:
    Probe& m_probe;
};

// Builds two sections, each a length byte followed by that many equal bytes, the second filled
// with fill + 1. Blob(16, 0x11, 16) is 16, sixteen 0x11, 16, sixteen 0x12, 34 bytes in all. The
// lengths are single bytes, so a section holds at most 255.
Bytes Blob(unsigned char a, unsigned char fill, unsigned char b)
{
    Bytes blob{a};
    blob.insert(blob.end(), a, fill);
    blob.push_back(b);
    blob.insert(blob.end(), b, static_cast<unsigned char>(fill + 1));
    return blob;
}

/* An agent-side and a server-side holder over keyed AES ciphers. */
struct AesConnection {
    Holder agent, server;
    AesConnection()
    {
        Bytes keys = Blob(16, 0x11, 16);
        Bytes ivs = Blob(16, 0x22, 32);
        // The holder takes ownership of the cipher, so nothing here deletes it.
        agent.SetCryptoProvider(new CAesCryptoProviderTLI);
        server.SetCryptoProvider(new CAesCryptoProviderTLI);
        // Both sides get identical keys and IVs; only the last argument tells agent (1) from
        // server (0).
        agent.SetSessionKey(keys.data(), ivs.data(), 128, 1);
        server.SetSessionKey(keys.data(), ivs.data(), 128, 0);
    }
};

class CipherHolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVqFips140Mode::resolveSetting();
        ASSERT_EQ(Vq_LumiqPrep(), 0) << "toolkit not ready; is ZXPKIHOME set?";
    }
};

} // namespace

TEST_F(CipherHolder, EncryptBufferFormReservesTheResultSize)
{
    AesConnection c;
    const unsigned char plain[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CVqTliBuffer out(58); // exactly what a 10-byte AES record may need
    long outLength = -1;
    EXPECT_EQ(c.agent.Encrypt(10, plain, out, &outLength), Holder::CRYPT_OK);
    // The room reserved is an upper bound of 58, while this record takes 48. The buffer's data
    // length must follow the real result, not the reservation.
    EXPECT_EQ(outLength, 48);
    EXPECT_EQ(out.GetDataLength(), 48);

    CVqTliBuffer back;
    EXPECT_EQ(c.server.Decrypt(outLength, out.GetBuffer(), back, &outLength), Holder::CRYPT_OK);
    ASSERT_EQ(outLength, 10);
    EXPECT_EQ(back.GetDataLength(), 10);
    EXPECT_EQ(std::memcmp(back.GetBuffer(), plain, 10), 0);
}

TEST_F(CipherHolder, BufferFormsRefuseBadArguments)
{
    AesConnection c;
    const unsigned char data[8] = {};
    CVqTliBuffer out;
    // In the last row the cast comes before the addition, so the sum is done in long; in int it
    // would overflow.
    struct {
        long length;
        const unsigned char* in;
        int result;
    } cases[] = {{0, data, Holder::CRYPT_BAD_ARGUMENTS},
                 {-1, data, Holder::CRYPT_BAD_ARGUMENTS},
                 {8, nullptr, Holder::CRYPT_BAD_ARGUMENTS},
                 {static_cast<long>(INT_MAX) + 1, data, Holder::CRYPT_TOO_LONG}};
    for (auto& k : cases) {
        // The preset 99 shows that a refused call writes 0 instead of leaving the old value.
        long outLength = 99;
        EXPECT_EQ(c.agent.Encrypt(k.length, k.in, out, &outLength), k.result) << k.length;
        EXPECT_EQ(outLength, 0);
        outLength = 99;
        EXPECT_EQ(c.agent.Decrypt(k.length, k.in, out, &outLength), k.result) << k.length;
        EXPECT_EQ(outLength, 0);
    }
    // A length whose record size would not fit an int.
    EXPECT_EQ(c.agent.Encrypt(INT_MAX, data, out, nullptr), Holder::CRYPT_NO_ROOM);
}

TEST_F(CipherHolder, BufferFormsReportNoRoom)
{
    AesConnection c;
    const unsigned char data[64] = {};
    CVqTliBuffer small(40);
    long outLength = 99;
    // The limit of 40 is below the 58 bytes reserved for a 10-byte record.
    EXPECT_EQ(c.agent.Encrypt(10, data, small, &outLength), Holder::CRYPT_NO_ROOM);
    EXPECT_EQ(outLength, 0);
    // Room is judged before content: this all-zero record would not authenticate and would
    // otherwise give CRYPT_OK with no data.
    EXPECT_EQ(c.agent.Decrypt(48, data, small, &outLength), Holder::CRYPT_NO_ROOM);
}

TEST_F(CipherHolder, EmptyResultAndFailedDecryption)
{
    // This holder has a cipher but no session key. Encrypting to nothing is an error,
    // CRYPT_EMPTY_RESULT, while decrypting to nothing below counts as success, so a caller of
    // Decrypt has to look at the length too.
    Holder unkeyed;
    unkeyed.SetCryptoProvider(new CAesCryptoProviderTLI);
    const unsigned char data[48] = {};
    CVqTliBuffer out;
    long outLength = 99;
    EXPECT_EQ(unkeyed.Encrypt(10, data, out, &outLength), Holder::CRYPT_EMPTY_RESULT);
    EXPECT_EQ(outLength, 0);

    // A record that does not authenticate: success with nothing in it.
    AesConnection c;
    // A stale length of 5 is planted so the test sees that a failed decryption clears it.
    out.SetDataLength(5);
    EXPECT_EQ(c.server.Decrypt(48, data, out, &outLength), Holder::CRYPT_OK);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out.GetDataLength(), 0);
}

TEST_F(CipherHolder, ForwardsAndOwnsItsCipher)
{
    // The probes are declared outside the block because they are read after the holder is gone.
    Probe first, second;
    {
        Holder holder;
        holder.SetCryptoProvider(new ProbeCipher(first));
        unsigned char seed[32] = {};
        holder.SetRandomSeed(seed);
        // A seed passed without a length is taken as 16 bytes.
        EXPECT_EQ(first.seedLength, 16);
        holder.SetRandomSeed(seed, 32);
        EXPECT_EQ(first.seedLength, 32);
        holder.SetSessionKey(seed, seed, 56, 1);
        EXPECT_EQ(first.keyBits, 56);
        EXPECT_EQ(holder.GetRandomBytes(4, seed), 7);

        holder.SetCryptoProvider(new ProbeCipher(second));
        EXPECT_EQ(first.deleted, 1) << "a replaced cipher is deleted";
        EXPECT_EQ(second.deleted, 0);
    }
    EXPECT_EQ(second.deleted, 1) << "the holder deletes its cipher";
    // The first count is still 1: the holder's destructor deletes only the cipher it holds at that
    // time.
    EXPECT_EQ(first.deleted, 1);
}

TEST_F(CipherHolder, WithoutACipherNothingIsProduced)
{
    Holder holder;
    unsigned char in[8] = {}, out[64];
    int length = 8;
    // The length goes in as 8 and comes back as 0; this form has no other sign of failure here, so
    // the caller must check it.
    holder.Encrypt(in, length, out);
    EXPECT_EQ(length, 0);
    length = 8;
    holder.Decrypt(in, length, out);
    EXPECT_EQ(length, 0);
    EXPECT_NE(holder.GetRandomBytes(4, out), 0);
    CVqTliBuffer buf;
    // The output length pointer may be null, and the result code is still given.
    EXPECT_EQ(holder.Encrypt(8, in, buf, nullptr), Holder::CRYPT_EMPTY_RESULT);
    long outLength = 5;
    EXPECT_EQ(holder.Decrypt(8, in, buf, &outLength), Holder::CRYPT_OK);
    EXPECT_EQ(outLength, 0);
}
