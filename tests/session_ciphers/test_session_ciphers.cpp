/*
 * Checks the AES, RC2 and RC4 record ciphers by round trips between two ends and against records
 * computed separately with reference helpers. Fixed key material is packed into the blobs that
 * SetSessionKey reads, Connection keys an agent and a server end with it, and Encrypt and Decrypt
 * turn the pointer interface into byte strings. AES and RC4 authenticate records and carry state
 * from one to the next, so records must be opened once and in order, and each call on a cipher
 * affects the following ones. RC2 starts every record afresh.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "AesCryptoProviderTLI.h"
#include "LumiqPrep.h"
#include "RC2CryptoProviderTLI.h"
#include "RC4CryptoProviderTLI.h"
#include "SessionCipherReference.h"
#include "ToolkitRandomSwitch.h"
#include "VqFips140Mode.h"

namespace {

// Each byte is 7 more than the one before, modulo 256: Seq(3, 0x10) gives 10 17 1E in hex. A
// shorter sequence with the same start is a prefix of a longer one, which the blob cases use.
Bytes Seq(size_t n, unsigned char start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(start + i * 7);
    return b;
}

// Layout is a length byte, a, a length byte, b. A 16-byte IV and a 32-byte MAC key give 1 + 16 + 1
// + 32 = 50 bytes. One length byte limits each part to 255.
Bytes Prefixed(const Bytes& a, const Bytes& b)
{
    Bytes blob{static_cast<unsigned char>(a.size())};
    blob = Cat(blob, a);
    blob.push_back(static_cast<unsigned char>(b.size()));
    return Cat(blob, b);
}

const Bytes kKeyA = Seq(16, 0x10);
const Bytes kKeyB = Seq(16, 0x50);
const Bytes kIv = Seq(16, 0x90);
const Bytes kMacKey = Seq(32, 0xC0);
// Built from the constants above. Within a file these are initialized from top to bottom, so the
// order of definition matters here and for the cipher kinds below.
const Bytes kAesKeyBlob = Prefixed(kKeyA, kKeyB);
const Bytes kAesIvBlob = Prefixed(kIv, kMacKey);
const Bytes kKeyBlock = Seq(48, 0x21); // RC2: bytes 0-23; RC4: two halves
const Bytes kIv8 = Seq(8, 0x77);      // RC2 IV, RC4 MAC secret

/* A cipher's record of pt, exactly as long as Encrypt says. */
Bytes Encrypt(CCryptoProviderTLI& c, const Bytes& pt)
{
    Bytes in(pt);
    in.push_back(0); // a valid pointer also for empty plaintext
    int n = static_cast<int>(pt.size());
    int size = c.EncryptionResultSize(n);
    // At least one byte, so out.data() is usable even when the cipher reports -1 for the size.
    Bytes out(size > 0 ? static_cast<size_t>(size) : 1);
    // n goes in as the plaintext length and comes back as the record length; 0 means nothing was
    // produced. The size asked for before is only an upper bound.
    c.Encrypt(in.data(), n, out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

/* Decrypts a record; length receives the plaintext length (0 on failure). */
Bytes Decrypt(CCryptoProviderTLI& c, const Bytes& record, int& length)
{
    Bytes in(record);
    in.push_back(0);
    // Filled with 0xEE, so bytes the cipher did not write are not mistaken for zeros. The extra
    // byte keeps the pointer valid for an empty record.
    Bytes out(record.size() + 1, 0xEE);
    length = static_cast<int>(record.size());
    c.Decrypt(in.data(), length, out.data());
    out.resize(static_cast<size_t>(length));
    return out;
}

bool DecryptsTo(CCryptoProviderTLI& c, const Bytes& record, const Bytes& pt)
{
    int length = -1;
    Bytes got = Decrypt(c, record, length);
    return length == static_cast<int>(pt.size()) && got == pt;
}

// A length of 0 is the sign of failure, and a valid record of an empty plaintext gives 0 too, so
// records tested for refusal should carry data.
bool Refused(CCryptoProviderTLI& c, const Bytes& record)
{
    int length = -1;
    Decrypt(c, record, length);
    return length == 0;
}

/* The AES context of one direction through OpenSSL, fed a whole stream of
   records as they chain. */
Bytes RefAesStream(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    // No padding is asked of the reference, because these records hold their own pad and are
    // already whole blocks.
    return RefCipher("AES-128-CBC", encrypt, key, iv, in, false);
}

Bytes Masked(const Bytes& iv)
{
    Bytes m(iv);
    // For example, the first IV byte 0x90 becomes 0x90 ^ 0xA7 = 0x37.
    for (unsigned char& b : m)
        b ^= 0xA7;
    return m;
}

/* The plaintext of an AES record as it must be laid out. */
Bytes AesRecordPlain(const Bytes& macKey, const Bytes& pt)
{
    // The pad is 1 to 16 bytes, never 0. Ten bytes give 16 - 42 % 16 = 6 and a 48-byte record;
    // sixteen give 16 - 48 % 16 = 16 and a 64-byte record.
    size_t pad = 16 - (pt.size() + 32) % 16;
    Bytes padBlock(pad, 0);
    // Only the first pad byte holds the count, the others are 0. It sits right behind the MAC, at
    // offset 32, where the receiver can find it before it knows where the data starts.
    padBlock[0] = static_cast<unsigned char>(pad);
    // The MAC covers the plaintext alone, not the pad.
    return Cat(Cat(RefHmacSha256(macKey, pt), padBlock), pt);
}

struct CipherKind {
    const char* name;
    // A factory, so each test gets ciphers with fresh state. The caller owns the result.
    std::function<CCryptoProviderTLI*()> make;
    Bytes keyBlob;
    Bytes ivBlob;
};

const CipherKind kAes{"AES", [] { return new CAesCryptoProviderTLI; }, kAesKeyBlob, kAesIvBlob};
const CipherKind kRc2{"RC2", [] { return new CRC2CryptoProviderTLI; }, kKeyBlock, kIv8};
const CipherKind kRc4{"RC4", [] { return new CRC4CryptoProviderTLI; }, kKeyBlock, kIv8};

/* The agent's and the server's cipher of one connection. */
struct Connection {
    std::unique_ptr<CCryptoProviderTLI> agent;
    std::unique_ptr<CCryptoProviderTLI> server;
    // Both ends get the same blobs; only the last argument, 1 for the agent and 0 for the server,
    // decides which direction's key an end encrypts with.
    explicit Connection(const CipherKind& kind, int keyBits = 128)
        : agent(kind.make()), server(kind.make())
    {
        agent->SetSessionKey(kind.keyBlob.data(), kind.ivBlob.data(), keyBits, 1);
        server->SetSessionKey(kind.keyBlob.data(), kind.ivBlob.data(), keyBits, 0);
    }
};

void PrintTo(const CipherKind& k, std::ostream* os) { *os << k.name; }

class SessionCiphers : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVqFips140Mode::resolveSetting();
        // A fatal failure in SetUp makes gtest skip the test body, so no cipher runs on an
        // unprepared toolkit.
        ASSERT_EQ(Vq_LumiqPrep(), 0) << "toolkit not ready; is ZXPKIHOME set?";
    }
};

class AnyCipher : public SessionCiphers, public ::testing::WithParamInterface<CipherKind> {};
// Instantiated for AES and RC4 only. RC2 records carry no MAC and do not chain, so tampering or
// replay need not be noticed there.
class StreamCipher : public SessionCiphers, public ::testing::WithParamInterface<CipherKind> {};

std::string KindName(const ::testing::TestParamInfo<CipherKind>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(AnyCipher, RecordsRoundTripInBothDirections)
{
    Connection c(GetParam());
    // The lengths lie around the 8- and 16-byte block edges and go past 4096. One connection
    // carries them all, so the chains must also hold from record to record.
    for (size_t n : {0, 1, 5, 15, 16, 17, 31, 32, 33, 100, 1000, 4097}) {
        Bytes request = Seq(n, static_cast<unsigned char>(n));
        // Replies differ from requests in length and content, so the two directions advance by
        // different amounts and a mix-up of their states would show.
        Bytes reply = Seq(n + 3, static_cast<unsigned char>(n + 1));
        EXPECT_TRUE(DecryptsTo(*c.server, Encrypt(*c.agent, request), request)) << n;
        EXPECT_TRUE(DecryptsTo(*c.agent, Encrypt(*c.server, reply), reply)) << n;
    }
}

TEST_P(AnyCipher, UnkeyedCipherProducesNothing)
{
    std::unique_ptr<CCryptoProviderTLI> cipher(GetParam().make());
    EXPECT_TRUE(Encrypt(*cipher, Seq(10, 1)).empty());
    Connection c(GetParam());
    // The record is a genuine one from a keyed agent, so its refusal is due to the missing key.
    EXPECT_TRUE(Refused(*cipher, Encrypt(*c.agent, Seq(10, 1))));
}

TEST_P(AnyCipher, ShortRecordsDecryptToNothing)
{
    Connection c(GetParam());
    for (size_t n : {0, 1, 7, 19, 32})
        EXPECT_TRUE(Refused(*c.server, Seq(n, 3))) << n;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnyCipher, ::testing::Values(kAes, kRc2, kRc4), KindName);

/* Every byte position of a record, flipped, makes the record fail. */
TEST_P(StreamCipher, TamperedRecordFailsAtEveryPosition)
{
    Bytes pt = Seq(21, 0x33);
    const size_t recordSize = Encrypt(*Connection(GetParam()).agent, pt).size();
    for (size_t pos = 0; pos < recordSize; ++pos) {
        // A new pair for each position, as a refused record may have moved the server's state on.
        // Equal keys make each record as long as the one measured above.
        Connection c(GetParam());
        Bytes record = Encrypt(*c.agent, pt);
        record[pos] ^= 0x01;
        EXPECT_TRUE(Refused(*c.server, record)) << "byte " << pos;
    }
}

TEST_P(StreamCipher, ReplayedOrReorderedRecordsFail)
{
    Bytes first = Seq(40, 1);
    Bytes second = Seq(40, 2);
    {
        Connection c(GetParam());
        // Made only to move the agent's state on; the server never sees it, so it still expects
        // the first record when r2 arrives.
        Bytes r1 = Encrypt(*c.agent, first);
        Bytes r2 = Encrypt(*c.agent, second);
        EXPECT_TRUE(Refused(*c.server, r2)) << "out of order";
    }
    {
        Connection c(GetParam());
        Bytes r1 = Encrypt(*c.agent, first);
        EXPECT_TRUE(DecryptsTo(*c.server, r1, first));
        EXPECT_TRUE(Refused(*c.server, r1)) << "replayed";
    }
    {
        Connection c(GetParam());
        Bytes r1 = Encrypt(*c.agent, first);
        // The agent decrypts with the server's key, so its own record does not open.
        EXPECT_TRUE(Refused(*c.agent, r1)) << "reflected to its sender";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamCipher, ::testing::Values(kAes, kRc4), KindName);

TEST_F(SessionCiphers, AesRecordSizes)
{
    struct {
        int n;
        size_t size;
    } cases[] = {{0, 48}, {1, 48}, {10, 48}, {15, 48}, {16, 64}, {17, 64}, {32, 80}, {100, 144}};
    Connection c(kAes);
    for (auto& k : cases) {
        EXPECT_EQ(Encrypt(*c.agent, Seq(static_cast<size_t>(k.n), 0)).size(), k.size) << k.n;
        // The promised size is n + 48, an upper bound for the buffer: for 17 bytes it is 65 where
        // the record takes 64.
        EXPECT_EQ(c.agent->EncryptionResultSize(k.n), k.n + 48);
    }
    // A negative length counts as 0.
    EXPECT_EQ(c.agent->EncryptionResultSize(-5), 48);
    // Adding 48 would overflow an int, hence -1; INT_MAX - 48 is the largest length that still
    // fits.
    EXPECT_EQ(c.agent->EncryptionResultSize(INT_MAX), -1);
    EXPECT_EQ(c.agent->EncryptionResultSize(INT_MAX - 48), INT_MAX);
}

TEST_F(SessionCiphers, AesRecordLayoutAndChainMatchTheReference)
{
    Connection c(kAes);
    Bytes p1 = Seq(10, 0x01);
    Bytes p2 = Seq(16, 0x02);
    // An empty plaintext still makes a full record of 48 bytes, MAC and pad.
    Bytes p3;
    Bytes r1 = Encrypt(*c.agent, p1);
    Bytes r2 = Encrypt(*c.agent, p2);
    Bytes r3 = Encrypt(*c.agent, p3);
    // Decrypting the joined records in one run works only if each record continues from the last
    // ciphertext block of the one before.
    Bytes stream = Cat(Cat(r1, r2), r3);
    Bytes expected = Cat(Cat(AesRecordPlain(kMacKey, p1), AesRecordPlain(kMacKey, p2)),
                         AesRecordPlain(kMacKey, p3));
    // Agent to server: key A and the IV, one chain over all records.
    EXPECT_EQ(RefAesStream(false, kKeyA, kIv, stream), expected);

    Bytes reply = Seq(5, 0x09);
    EXPECT_EQ(RefAesStream(false, kKeyB, Masked(kIv), Encrypt(*c.server, reply)),
              AesRecordPlain(kMacKey, reply))
        << "server to agent: key B and the IV masked with 0xA7";
}

TEST_F(SessionCiphers, AesPadByteOutOfRangeIsRejected)
{
    Bytes pt = Seq(10, 4);
    for (int pad : {0, 17, 255}) {
        Bytes plain = AesRecordPlain(kMacKey, pt);
        // Overwrites the pad count, which is 6 for ten bytes and may only be 1 to 16. The MAC
        // still matches the data, so the count itself must lead to the refusal.
        plain[32] = static_cast<unsigned char>(pad);
        Connection c(kAes);
        EXPECT_TRUE(Refused(*c.server, RefAesStream(true, kKeyA, kIv, plain))) << pad;
    }
    Connection c(kAes);
    EXPECT_TRUE(DecryptsTo(*c.server, RefAesStream(true, kKeyA, kIv, AesRecordPlain(kMacKey, pt)), pt))
        << "a record built by the reference is accepted";
}

TEST_F(SessionCiphers, AesPartialBlockRecordLeavesTheChainIntact)
{
    Connection c(kAes);
    Bytes record = Encrypt(*c.agent, Seq(20, 5));
    // Twenty bytes make a 64-byte record, cut here to 63. A partial block must be turned down
    // before any decryption, or the whole record below would no longer open.
    EXPECT_TRUE(Refused(*c.server, Bytes(record.begin(), record.end() - 1)));
    EXPECT_TRUE(DecryptsTo(*c.server, record, Seq(20, 5)));
}

TEST_F(SessionCiphers, AesShortKeysUseTheirFirstSevenBytes)
{
    Bytes shortA(kKeyA.begin(), kKeyA.begin() + 7);
    Connection c(kAes, 56);
    Bytes pt = Seq(12, 8);
    Bytes record = Encrypt(*c.agent, pt);
    // 56 bits are 7 key bytes; the remaining 9 of the AES-128 key are zero.
    Bytes keyA16 = Cat(shortA, Bytes(9, 0));
    EXPECT_EQ(RefAesStream(false, keyA16, kIv, record), AesRecordPlain(kMacKey, pt));
    // The same keys given as 7-byte fields at full strength interoperate.
    CAesCryptoProviderTLI server;
    Bytes shortBlob = Prefixed(shortA, Bytes(kKeyB.begin(), kKeyB.begin() + 7));
    server.SetSessionKey(shortBlob.data(), kAesIvBlob.data(), 128, 0);
    EXPECT_TRUE(DecryptsTo(server, record, pt));
    EXPECT_TRUE(DecryptsTo(*c.agent, Encrypt(server, pt), pt));
}

/* Key and IV blobs whose length fields differ from the handshake's 16/16 and
   16/32, each paired with the canonical blobs it must be read as. */
struct BlobCase {
    const char* name;
    Bytes keyBlob, ivBlob;         // given to the agent
    Bytes sameKeyBlob, sameIvBlob; // the equivalent canonical blobs
};

void PrintTo(const BlobCase& b, std::ostream* os) { *os << b.name; }

class AesBlobs : public SessionCiphers, public ::testing::WithParamInterface<BlobCase> {};

TEST_P(AesBlobs, AreReadAsTheirCanonicalForm)
{
    const BlobCase& b = GetParam();
    CAesCryptoProviderTLI agent, server;
    EXPECT_EQ(agent.SetSessionKey(b.keyBlob.data(), b.ivBlob.data(), 128, 1), 0);
    // The other end gets the canonical blobs, so the round trips succeed only if both were read as
    // the same keys, IV and MAC key.
    server.SetSessionKey(b.sameKeyBlob.data(), b.sameIvBlob.data(), 128, 0);
    Bytes pt = Seq(33, 0x44);
    EXPECT_TRUE(DecryptsTo(server, Encrypt(agent, pt), pt));
    EXPECT_TRUE(DecryptsTo(agent, Encrypt(server, pt), pt));
}

// Keys and IV are fitted to 16 bytes and the MAC key to 32, cut or filled with zeros. A long field
// must still be skipped by its stated length: after a 20-byte IV the MAC key's length byte is at
// offset 21, not 17.
INSTANTIATE_TEST_SUITE_P(
    Variants, AesBlobs,
    ::testing::Values(
        BlobCase{"LongIvIsCut", kAesKeyBlob, Prefixed(Cat(kIv, Seq(4, 1)), kMacKey), kAesKeyBlob,
                 kAesIvBlob},
        BlobCase{"ShortIvIsZeroFilled", kAesKeyBlob, Prefixed(Seq(8, 0x90), kMacKey), kAesKeyBlob,
                 Prefixed(Cat(Seq(8, 0x90), Bytes(8, 0)), kMacKey)},
        BlobCase{"LongMacKeyIsCut", kAesKeyBlob, Prefixed(kIv, Cat(kMacKey, Seq(9, 1))), kAesKeyBlob,
                 kAesIvBlob},
        BlobCase{"ShortMacKeyIsZeroFilled", kAesKeyBlob, Prefixed(kIv, Seq(5, 0xC0)), kAesKeyBlob,
                 Prefixed(kIv, Cat(Seq(5, 0xC0), Bytes(27, 0)))},
        BlobCase{"LongKeysAreCut", Prefixed(Cat(kKeyA, Seq(3, 1)), Cat(kKeyB, Seq(20, 2))), kAesIvBlob,
                 kAesKeyBlob, kAesIvBlob},
        BlobCase{"ShortKeysAreZeroFilled", Prefixed(Seq(5, 0x10), Seq(9, 0x50)), kAesIvBlob,
                 Prefixed(Cat(Seq(5, 0x10), Bytes(11, 0)), Cat(Seq(9, 0x50), Bytes(7, 0))),
                 kAesIvBlob}),
    [](const ::testing::TestParamInfo<BlobCase>& info) { return std::string(info.param.name); });

TEST_F(SessionCiphers, AesBlobWithoutAKeyLeavesTheCipherUnkeyed)
{
    // A length byte of 0 means the key is absent. It is refused, unlike a short key, which is zero
    // filled; either key missing is enough.
    Bytes noKeyA = Prefixed(Bytes(), kKeyB);
    Bytes noKeyB = Prefixed(kKeyA, Bytes());
    for (const Bytes& blob : {noKeyA, noKeyB}) {
        CAesCryptoProviderTLI cipher;
        EXPECT_NE(cipher.SetSessionKey(blob.data(), kAesIvBlob.data(), 128, 1), 0);
        EXPECT_TRUE(Encrypt(cipher, Seq(4, 1)).empty());
    }
    CAesCryptoProviderTLI cipher;
    EXPECT_NE(cipher.SetSessionKey(nullptr, kAesIvBlob.data(), 128, 1), 0);
    EXPECT_TRUE(Encrypt(cipher, Seq(4, 1)).empty());
}

TEST_F(SessionCiphers, AesRekeyingStartsFreshChains)
{
    Connection c(kAes);
    // Moves the agent's chain on. The new server below starts from the IV, so it can read the
    // agent only if rekeying dropped the old chain.
    Encrypt(*c.agent, Seq(50, 1));
    c.agent->SetSessionKey(kAesKeyBlob.data(), kAesIvBlob.data(), 128, 1);
    CAesCryptoProviderTLI server;
    server.SetSessionKey(kAesKeyBlob.data(), kAesIvBlob.data(), 128, 0);
    EXPECT_TRUE(DecryptsTo(server, Encrypt(*c.agent, Seq(9, 9)), Seq(9, 9)));
}

TEST_F(SessionCiphers, Rc2RecordsMatchTheReferenceAndStandAlone)
{
    Connection c(kRc2);
    Bytes key24(kKeyBlock.begin(), kKeyBlock.begin() + 24);
    for (size_t n : {0, 7, 8, 9, 100}) {
        Bytes pt = Seq(n, 0x61);
        Bytes record = Encrypt(*c.agent, pt);
        // The fill is 1 to 8 bytes and always present: 7 bytes make 8, but 8 make 16.
        EXPECT_EQ(record.size(), 8 * (n / 8 + 1)) << n;
        EXPECT_EQ(record, RefCipher("RC2-CBC", true, key24, kIv8, pt, true, 128)) << n;
        EXPECT_EQ(Encrypt(*c.server, pt), record) << "one key and IV for both directions";
        EXPECT_EQ(c.agent->EncryptionResultSize(static_cast<int>(n)), static_cast<int>(n) + 8);
    }
    // Every record starts a fresh chain: any order, any number of times.
    Bytes r1 = Encrypt(*c.agent, Seq(20, 1));
    Bytes r2 = Encrypt(*c.agent, Seq(20, 2));
    EXPECT_TRUE(DecryptsTo(*c.server, r2, Seq(20, 2)));
    EXPECT_TRUE(DecryptsTo(*c.server, r1, Seq(20, 1)));
    EXPECT_TRUE(DecryptsTo(*c.server, r1, Seq(20, 1)));
    EXPECT_EQ(c.agent->EncryptionResultSize(-3), 8);
    EXPECT_EQ(c.agent->EncryptionResultSize(INT_MAX), -1);
}

TEST_F(SessionCiphers, Rc2EffectiveKeyLengthAndKeyedConstructor)
{
    CryptoProvider_Session_t block;
    std::memcpy(block.key, kKeyBlock.data(), sizeof block.key);
    Bytes iv(kIv8);
    CRC2CryptoProviderTLI cipher(block, iv.data(), 56, 0);
    Bytes key24(kKeyBlock.begin(), kKeyBlock.begin() + 24);
    Bytes pt = Seq(13, 2);
    // The key stays 24 bytes long; 56 only sets RC2's effective key length. AES and RC4 instead
    // use fewer key bytes.
    EXPECT_EQ(Encrypt(cipher, pt), RefCipher("RC2-CBC", true, key24, kIv8, pt, true, 56));
}

TEST_F(SessionCiphers, Rc2BadRecordsAndFailedKeys)
{
    Connection c(kRc2);
    Bytes record = Encrypt(*c.agent, Seq(16, 3));
    // The 24-byte record is cut to 21.
    EXPECT_TRUE(Refused(*c.server, Bytes(record.begin(), record.end() - 3))) << "partial block";
    Bytes key24(kKeyBlock.begin(), kKeyBlock.begin() + 24);
    // Encrypted without padding, so the last plaintext byte, 0x20, is read as the fill count; 32
    // is more than the 8-byte block.
    Bytes badFill = RefCipher("RC2-CBC", true, key24, kIv8, Bytes(16, 0x20), false, 128);
    EXPECT_TRUE(Refused(*c.server, badFill)) << "fill byte 0x20 is no PKCS#7 fill";

    CRC2CryptoProviderTLI failed;
    // RC2 allows at most 1024 effective bits. The cipher must then stay unkeyed, as the empty
    // output shows.
    failed.SetSessionKey(kKeyBlock.data(), kIv8.data(), 4096, 1);
    EXPECT_TRUE(Encrypt(failed, Seq(4, 1)).empty()) << "a key the toolkit refused";
}

TEST_F(SessionCiphers, Rc4RecordsMatchTheReference)
{
    Connection c(kRc4);
    Bytes p1 = Seq(5, 0x31);
    Bytes p2 = Seq(30, 0x32);
    Bytes r1 = Encrypt(*c.agent, p1);
    Bytes r2 = Encrypt(*c.agent, p2);
    // A 20-byte SHA-1 MAC and 5 bytes of data; RC4 needs no fill.
    EXPECT_EQ(r1.size(), 25u);
    Bytes key1(kKeyBlock.begin(), kKeyBlock.begin() + 16);
    // Each record's plaintext is the hash of secret and data, followed by the data.
    Bytes plainStream = Cat(Cat(Cat(RefSha1(Cat(kIv8, p1)), p1), RefSha1(Cat(kIv8, p2))), p2);
    EXPECT_EQ(RefCipher("RC4", false, key1, {}, Cat(r1, r2), false), plainStream)
        << "agent to server: key 1, one key stream across records";

    // The second key starts at offset 24, half-way through the key block, whatever the key length;
    // 128 bits use 16 bytes of it.
    Bytes key2(kKeyBlock.begin() + 24, kKeyBlock.begin() + 40);
    Bytes reply = Seq(3, 0x35);
    EXPECT_EQ(RefCipher("RC4", false, key2, {}, Encrypt(*c.server, reply), false),
              Cat(RefSha1(Cat(kIv8, reply)), reply))
        << "server to agent: key 2";
    EXPECT_EQ(c.agent->EncryptionResultSize(5), 25);
    EXPECT_EQ(c.agent->EncryptionResultSize(-1), 20);
    EXPECT_EQ(c.agent->EncryptionResultSize(INT_MAX), -1);
}

TEST_F(SessionCiphers, Rc4KeyLengthFollowsKeyBits)
{
    struct {
        int keyBits;
        // The length is keyBits / 8 held between 1 and 24: 200 gives 25 and is cut to 24, 7 gives
        // 0 and is raised to 1. At 24 bytes the first key ends where the second begins.
        size_t keyLength;
    } cases[] = {{128, 16}, {56, 7}, {200, 24}, {256, 24}, {7, 1}, {0, 1}};
    Bytes pt = Seq(9, 0x12);
    for (auto& k : cases) {
        Connection c(kRc4, k.keyBits);
        Bytes key1(kKeyBlock.begin(), kKeyBlock.begin() + static_cast<long>(k.keyLength));
        EXPECT_EQ(RefCipher("RC4", false, key1, {}, Encrypt(*c.agent, pt), false),
                  Cat(RefSha1(Cat(kIv8, pt)), pt))
            << k.keyBits;
    }
}

TEST_F(SessionCiphers, Rc4MacIsSha1OverSecretAndData)
{
    CRC4CryptoProviderTLI cipher;
    cipher.SetSessionKey(kKeyBlock.data(), kIv8.data(), 128, 1);
    Bytes data = Seq(11, 3);
    unsigned char mac[20];
    ASSERT_EQ(cipher.calculateMac(data.data(), 11, mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 20), RefSha1(Cat(kIv8, data)));
    // No data with a null pointer is valid input and gives the hash of the secret alone.
    ASSERT_EQ(cipher.calculateMac(nullptr, 0, mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 20), RefSha1(kIv8));
}

// The MAC is a public operation of its own: called first in a process, it
// still brings the toolkit up before hashing.
TEST(SessionCiphersFirstUse, Rc4MacPreparesTheToolkit)
{
    // Only the setting is resolved here. The fixture is not used, because its SetUp would already
    // prepare the toolkit.
    CVqFips140Mode::resolveSetting();
    CRC4CryptoProviderTLI cipher;
    Bytes data = Seq(5, 9);
    unsigned char mac[20];
    ASSERT_EQ(cipher.calculateMac(data.data(), 5, mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 20), RefSha1(Cat(Bytes(8, 0), data)));
}

TEST_F(SessionCiphers, Rc4FailedAuthenticationWipesTheOutput)
{
    Connection c(kRc4);
    Bytes record = Encrypt(*c.agent, Seq(12, 1));
    // Byte 25 is the sixth data byte, behind the 20-byte MAC. In a stream cipher the flip changes
    // that byte alone, so without wiping, the other eleven would stay readable in the output.
    record[25] ^= 0x80;
    Bytes in(record);
    Bytes out(record.size(), 0xEE);
    int length = static_cast<int>(record.size());
    c.server->Decrypt(in.data(), length, out.data());
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), Bytes(12, 0));
}

TEST_F(SessionCiphers, RandomBytesAndSeed)
{
    CAesCryptoProviderTLI source;
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    EXPECT_EQ(source.GetRandomBytes(32, a), 0);
    EXPECT_EQ(source.GetRandomBytes(32, b), 0);
    // Two equal draws of 32 bytes are so unlikely that equality means a repeating source.
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    EXPECT_NE(Bytes(a, a + 32), Bytes(32, 0));
    EXPECT_NE(source.GetRandomBytes(-1, a), 0);
    EXPECT_NE(source.GetRandomBytes(4, nullptr), 0);

    unsigned char seed[16];
    std::memset(seed, 0x5A, sizeof seed);
    source.SetRandomSeed(seed, 16);
    // The caller's seed is zeroed by the call, so a buffer passed in cannot be used again
    // afterwards.
    EXPECT_EQ(Bytes(seed, seed + 16), Bytes(16, 0));
}

TEST_F(SessionCiphers, FailingRandomSourceIsReported)
{
    CRC4CryptoProviderTLI source;
    unsigned char out[8];
    SetToolkitRandomFails(true);
    // A non-fatal check, so the test always gets to the line that turns the switch off; left on,
    // it would make later tests in the same process fail.
    EXPECT_NE(source.GetRandomBytes(8, out), 0);
    SetToolkitRandomFails(false);
    EXPECT_EQ(source.GetRandomBytes(8, out), 0);
}
