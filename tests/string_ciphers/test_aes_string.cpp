/*
 * Checks the AES string cipher against a text layout rebuilt with OpenSSL: Base64 over AES-128-CBC
 * of a 28-byte MAC followed by the data. MakeRecord gives the key record, RefMac and RefAesText
 * build the expected text from it, and the Decrypt helper runs the cipher on exactly sized
 * buffers. The reference can also build damaged texts, so each refusal is reached on purpose and
 * matched to its result code. PrepareToolkit runs before each case, and the last case then takes
 * the toolkit away.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CryptoTestEnv.h"
#include "AesCryptoProviderString.h"
#include "ReferenceCiphers.h"

namespace {

// Since 3 is odd, two different seeds give records that differ in every byte. Seed 1 starts 3, 14,
// 25.
CryptoProvider_Session_t MakeRecord(unsigned char seed)
{
    CryptoProvider_Session_t record;
    for (int i = 0; i < VQ_SESSION_KEY_BLOCK_SIZE; ++i)
        record.key[i] = static_cast<unsigned char>(seed * 3 + 11 * i);
    return record;
}

// The MAC is HMAC-SHA256 keyed with record bytes 16-17 only.
Bytes RefMac(const CryptoProvider_Session_t& record, const Bytes& data)
{
    // SHA-256 gives 32 bytes, of which the layout keeps the first 28.
    Bytes mac = RefHmacSha256(Bytes(record.key + 16, record.key + 18), data);
    mac.resize(28);
    return mac;
}

// AES-128-CBC under record bytes 16-31 with bytes 0-15 as the IV, as text.
std::string RefAesText(const CryptoProvider_Session_t& record, const Bytes& plain,
                       bool padding = true)
{
    return RefBase64(RefCbc(true, false, record.key + 16, record.key, plain, padding));
}

// The input is a heap copy of exact size, so that a memory checker can see a read past its end.
// The output needs no more room than the text, because Base64 decoding shrinks it.
int Decrypt(CAesCryptoProviderString& cipher, const std::string& text, std::string* plain)
{
    std::unique_ptr<char[]> in(new char[text.size() + 1]);
    std::memcpy(in.get(), text.c_str(), text.size() + 1);
    std::unique_ptr<char[]> out(new char[text.size() + 1]);
    // The 'X' makes sure that an empty result was written by the cipher and was not there before.
    out[0] = 'X';
    const int rc = cipher.Decrypt(in.get(), out.get());
    *plain = out.get();
    return rc;
}

}  // namespace

class AesString : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
    CryptoProvider_Session_t record = MakeRecord(1);
};

TEST_F(AesString, TextsMatchReferenceLayoutAndRoundTrip)
{
    CAesCryptoProviderString cipher(record);
    for (const std::string& text : std::vector<std::string>{"", "a", "agent name", std::string(100, 'z')}) {
        const int n = static_cast<int>(text.size());
        // GetLength counts the terminator, so its result can be used directly as the buffer size.
        const int size = CAesCryptoProviderString::GetLength(n);
        std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
        const int rc =
            cipher.Encrypt(reinterpret_cast<const unsigned char*>(text.data()), n, out.get());
        const std::string expected = RefAesText(record, Cat(RefMac(record, BytesOf(text)), BytesOf(text)));
        EXPECT_EQ(std::string(out.get()), expected) << text;
        // Encrypt returns the text length plus one for the NUL, whereas Decrypt returns the plain
        // data length.
        EXPECT_EQ(rc, static_cast<int>(expected.size()) + 1);
        EXPECT_LE(rc, size);

        std::string back;
        EXPECT_EQ(Decrypt(cipher, out.get(), &back), n);
        EXPECT_EQ(back, text);
    }
    // With no data the 28 MAC bytes are padded to 32, which is 44 Base64 characters plus the NUL.
    // A negative length counts as zero.
    EXPECT_EQ(CAesCryptoProviderString::GetLength(0), 45);
    EXPECT_EQ(CAesCryptoProviderString::GetLength(-3), 45);
}

// Only record bytes 16-17 key the MAC: other key bytes change the
// ciphertext but not the MAC inside it.
TEST_F(AesString, MacDependsOnTwoKeyBytesOnly)
{
    CryptoProvider_Session_t changed = record;
    // Bytes 0-15 stay the same, so both ciphers share an IV and differ only in the AES key.
    for (int i = 18; i < 32; ++i)
        changed.key[i] ^= 0x5a;
    CAesCryptoProviderString a(record);
    CAesCryptoProviderString b(changed);
    char textA[128];
    char textB[128];
    const unsigned char data[] = "same data";
    ASSERT_GT(a.Encrypt(data, 9, textA), 0);
    ASSERT_GT(b.Encrypt(data, 9, textB), 0);
    EXPECT_STRNE(textA, textB);
    const Bytes plainA = RefCbc(false, false, record.key + 16, record.key, RefUnbase64(textA));
    const Bytes plainB = RefCbc(false, false, changed.key + 16, changed.key, RefUnbase64(textB));
    // 28 MAC bytes and 9 data bytes.
    ASSERT_EQ(plainA.size(), 37u);
    EXPECT_EQ(Bytes(plainA.begin(), plainA.begin() + 28), Bytes(plainB.begin(), plainB.begin() + 28));
}

// Every refusal path with its result, and the output left empty.
TEST_F(AesString, MalformedTextsAreRefused)
{
    CryptoProvider_Session_t other = MakeRecord(77);
    const Bytes data = BytesOf("0123456789");
    Bytes badMac = RefMac(record, data);
    // Byte 27 is the last MAC byte kept, so this case fails if the comparison stops short of the
    // full 28.
    badMac[27] ^= 0x80;
    const std::string valid = RefAesText(record, Cat(RefMac(record, data), data));
    // The codes follow the stage that fails: -2 for a text under 24 characters, -5 for Base64 that
    // is bad or decodes to under 32 bytes, -11 for a wrong block count, fill or plaintext size,
    // and -15 for the MAC. The valid text holds 38 bytes padded to 48, thus 64 characters without
    // '='. Cutting or adding four characters therefore still decodes, but to 45 or 51 bytes, which
    // are not whole blocks.
    const struct {
        const char* what;
        std::string text;
        int result;
    } cases[] = {
        {"empty", "", -2},
        {"23 characters", valid.substr(0, 23), -2},
        {"bad Base64", std::string(24, '*'), -5},
        {"fewer than 32 bytes", RefBase64(Bytes(18, 9)), -5},
        {"truncated", valid.substr(0, valid.size() - 4), -11},
        {"trailing characters", valid + "QUFB", -11},
        {"bad fill", RefAesText(record, Bytes(32, 0), false), -11},
        {"plaintext shorter than the MAC", RefAesText(record, Bytes(27, 3)), -11},
        {"MAC altered", RefAesText(record, Cat(badMac, data)), -15},
        {"data altered", RefAesText(record, Cat(RefMac(record, data), BytesOf("0123456788"))), -15},
    };
    for (const auto& c : cases) {
        CAesCryptoProviderString cipher(record);
        std::string out;
        EXPECT_EQ(Decrypt(cipher, c.text, &out), c.result) << c.what;
        EXPECT_EQ(out, "") << c.what;
    }

    CAesCryptoProviderString otherCipher(other);
    std::string out;
    // Under a wrong key the failure may come from the fill or from the MAC, so only the sign is
    // checked.
    EXPECT_LT(Decrypt(otherCipher, valid, &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(AesString, BadArgumentsAndMissingKey)
{
    const unsigned char key[32] = {1};
    CAesCryptoProviderString cipher;
    char out[64] = "sentinel";
    EXPECT_EQ(cipher.Encrypt(key, 4, out), -1);  // no key yet
    EXPECT_EQ(out[0], 0);
    // The text is long enough to pass the length check, so -1 comes from the missing key.
    EXPECT_EQ(cipher.Decrypt("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", out), -1);
    EXPECT_EQ(cipher.Init(nullptr, key, 16, key, 16), -1);
    EXPECT_EQ(cipher.Init(key, nullptr, 16, key, 16), -1);
    // The AES key must be 16 bytes long.
    EXPECT_EQ(cipher.Init(key, key, 15, key, 15), -1);
    EXPECT_EQ(cipher.Init(key, key, 16, key, 17), -1);  // MAC copy would run past the key
    ASSERT_EQ(cipher.Init(key, key + 16, 16, key, 16), 0);
    EXPECT_EQ(cipher.Encrypt(nullptr, 4, out), -1);
    EXPECT_EQ(cipher.Encrypt(key, -1, out), -1);
    EXPECT_EQ(cipher.Encrypt(key, 4, nullptr), -1);
    EXPECT_EQ(cipher.Decrypt(nullptr, out), -1);
    // The null output is reported before the text is found too short, which would give -2.
    EXPECT_EQ(cipher.Decrypt("x", nullptr), -1);
}

// Init over an initialised object replaces its key; the old one is gone.
TEST_F(AesString, ReinitReplacesTheKey)
{
    CryptoProvider_Session_t other = MakeRecord(9);
    CAesCryptoProviderString cipher(record);
    char text[128];
    ASSERT_GT(cipher.Encrypt(reinterpret_cast<const unsigned char*>("abc"), 3, text), 0);
    ASSERT_EQ(cipher.Init(other.key, other.key + 16, 16, other.key + 32, 16), 0);
    std::string out;
    EXPECT_LT(Decrypt(cipher, text, &out), 0);
    // A cipher under the first record still reads the text, so the failure above comes from the
    // new key alone.
    CAesCryptoProviderString fresh(record);
    EXPECT_EQ(Decrypt(fresh, text, &out), 3);
}

TEST_F(AesString, ToolkitUnavailable)
{
    CAesCryptoProviderString cipher(record);
    char text[128];
    // The text has to be made while the toolkit still works, since Encrypt fails without it.
    ASSERT_GT(cipher.Encrypt(reinterpret_cast<const unsigned char*>("abc"), 3, text), 0);
    ASSERT_EQ(Vq_ForceLumiqPrepFlag(0), 1);
    char out[128];
    EXPECT_EQ(cipher.Decrypt(text, out), VQ_CRYPTO_TOOLKIT_UNAVAILABLE);
    EXPECT_LT(cipher.Encrypt(reinterpret_cast<const unsigned char*>("abc"), 3, out), 0);
    // Init reports the missing toolkit even though its fourth argument is null.
    CAesCryptoProviderString late;
    EXPECT_EQ(late.Init(record.key, record.key + 16, 16, nullptr, 16),
              VQ_CRYPTO_TOOLKIT_UNAVAILABLE);
}
