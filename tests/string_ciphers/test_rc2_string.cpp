/*
 * Checks both text forms of the RC2 string cipher against OpenSSL. The salted form puts 8 random
 * bytes before the data, and the authenticated form puts a 20-byte HMAC-SHA1 there. Both are
 * encrypted with RC2-CBC under the same key and IV and written as Base64, so nothing in a text
 * tells which form it has and the caller must pick the matching reader. Failures on bad input or
 * missing random bytes leave an empty output, whereas an unavailable toolkit leaves the output as
 * it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CryptoTestEnv.h"
#include "RC2CryptoProviderString.h"
#include "ReferenceCiphers.h"
#include "ToolkitRandomSwitch.h"

namespace {

// Different seeds shift every byte by the same amount, so two such records share no byte at the
// same position.
CryptoProvider_Session_t MakeRecord(unsigned char seed)
{
    CryptoProvider_Session_t record;
    for (int i = 0; i < VQ_SESSION_KEY_BLOCK_SIZE; ++i)
        record.key[i] = static_cast<unsigned char>(seed + 13 * i);
    return record;
}

// RC2-CBC under record bytes 0-23 with bytes 0-7 as the IV, as text.
std::string RefRc2Text(const CryptoProvider_Session_t& record, const Bytes& plain,
                       bool padding = true)
{
    return RefBase64(RefCbc(true, true, record.key, record.key, plain, padding));
}

// The MAC is keyed with the same 24 bytes as the cipher, and all its 20 bytes are kept.
Bytes RefAuthTag(const CryptoProvider_Session_t& record, const Bytes& data)
{
    return RefHmacSha1(record.key, 24, data);
}

}  // namespace

class Rc2String : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
    CryptoProvider_Session_t record = MakeRecord(5);
};

// The authenticated form is deterministic: Base64(RC2-CBC(HMAC-SHA1 || data)).
TEST_F(Rc2String, AuthenticatedFormMatchesReferenceLayout)
{
    // The lengths include 0, where the MAC stands alone, and 64, where 84 bytes are padded to 88.
    for (const std::string& text :
         std::vector<std::string>{"", "k", "agent key text of some length", std::string(64, 'x')}) {
        CRC2CryptoProviderString cipher(record);
        const int size = CRC2CryptoProviderString::AuthGetLength(static_cast<int>(text.size()));
        std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
        ASSERT_TRUE(cipher.EncryptAuth(text.c_str(), out.get())) << text;
        EXPECT_EQ(std::string(out.get()),
                  RefRc2Text(record, Cat(RefAuthTag(record, BytesOf(text)), BytesOf(text))));
        // AuthGetLength is an upper bound that includes the NUL, so the text may be shorter than
        // the buffer.
        EXPECT_LE(static_cast<int>(std::strlen(out.get())) + 1, size);

        std::unique_ptr<char[]> back(new char[std::strlen(out.get()) + 1]);
        // Starting at -1 shows that DecryptAuth sets the length, also when it is 0.
        int n = -1;
        ASSERT_TRUE(cipher.DecryptAuth(out.get(), n, reinterpret_cast<unsigned char*>(back.get())));
        EXPECT_EQ(n, static_cast<int>(text.size()));
        EXPECT_EQ(std::string(back.get()), text);
    }
}

// Salted form: a fresh salt each time, the salt in front of the text.
TEST_F(Rc2String, SaltedFormRoundTripsWithNewSaltEachTime)
{
    CRC2CryptoProviderString cipher(record);
    char first[64];
    char second[64];
    // This is a bound, not the exact size: 8 + 6 = 14 bytes are padded to 16, which takes 24
    // characters and a NUL, or 25.
    ASSERT_EQ(CRC2CryptoProviderString::GetLength(6), 33);
    ASSERT_TRUE(cipher.Encrypt("secret", first));
    ASSERT_TRUE(cipher.Encrypt("secret", second));
    EXPECT_STRNE(first, second);

    for (const char* text : {first, second}) {
        // The reference decrypts without knowing about salts, so the salt is still in front: 8 + 6
        // = 14 bytes.
        const Bytes plain = RefCbc(false, true, record.key, record.key, RefUnbase64(text));
        ASSERT_EQ(plain.size(), 14u);
        EXPECT_EQ(std::string(plain.begin() + 8, plain.end()), "secret");
        char back[64];
        ASSERT_TRUE(cipher.Decrypt(text, back));
        EXPECT_STREQ(back, "secret");
    }

    // A salt-only text (8 plaintext bytes) is the empty secret.
    char empty[64] = "sentinel";
    // The 8 bytes are all salt. With padding they become 16 cipher bytes, and nothing is left for
    // the secret.
    ASSERT_TRUE(cipher.Decrypt(RefRc2Text(record, Bytes(8, 0x42)).c_str(), empty));
    EXPECT_STREQ(empty, "");
}

// An explicit length encrypts that many bytes; 1 byte gives 16 cipher bytes.
TEST_F(Rc2String, LengthsBoundTheTexts)
{
    EXPECT_EQ(CRC2CryptoProviderString::GetLength(1), 25);
    CRC2CryptoProviderString cipher(record);
    // The lengths lie around the 8-byte block edges. With the salt, 7 bytes make 15 and pad to 16,
    // while 8 make 16 and pad to 24.
    for (int n : {1, 7, 8, 9, 15, 16, 100}) {
        const std::string text(static_cast<size_t>(n), 'q');
        const int size = CRC2CryptoProviderString::GetLength(n);
        std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
        // "tail" lies beyond the given length and must not come back from Decrypt.
        ASSERT_TRUE(cipher.Encrypt((text + "tail").c_str(), out.get(), static_cast<uint32_t>(n)));
        if (n == 1) {
            EXPECT_EQ(std::strlen(out.get()), 24u);
        }
        std::unique_ptr<char[]> back(new char[std::strlen(out.get()) + 1]);
        ASSERT_TRUE(cipher.Decrypt(out.get(), back.get()));
        EXPECT_EQ(std::string(back.get()), text);
    }
    // Lengths that are negative, or too large for the result to fit an int, give -1.
    EXPECT_EQ(CRC2CryptoProviderString::GetLength(-1), -1);
    EXPECT_EQ(CRC2CryptoProviderString::AuthGetLength(0x7fffffff), -1);
}

// The plain reader does not check the MAC: it returns HMAC bytes 8-19 and
// the text; the authenticated reader refuses an altered MAC.
TEST_F(Rc2String, AuthenticatedTextsThroughEitherReader)
{
    CRC2CryptoProviderString cipher(record);
    char text[128];
    ASSERT_TRUE(cipher.EncryptAuth("payload", text));
    const Bytes tag = RefAuthTag(record, BytesOf("payload"));

    char plain[128];
    // The plain reader drops the first 8 bytes as if they were salt, which leaves 12 MAC bytes and
    // the 7 of "payload".
    ASSERT_TRUE(cipher.Decrypt(text, plain));
    // The result is read as a C string, so this holds only while MAC bytes 8-19 contain no zero.
    // The fixed record and payload decide that, so take care when changing either.
    EXPECT_EQ(std::string(plain), std::string(tag.begin() + 8, tag.end()) + "payload");

    Bytes forged = Cat(tag, BytesOf("payload"));
    // Byte 3 lies in the part that the plain reader skips, so only the MAC check can notice the
    // change.
    forged[3] ^= 0x01;
    char out[128] = "sentinel";
    EXPECT_FALSE(cipher.DecryptAuth(RefRc2Text(record, forged).c_str(), out));
    EXPECT_EQ(out[0], 0);
}

// Every refusal path: false, an empty output, nothing read past the text.
TEST_F(Rc2String, MalformedTextsAreRefused)
{
    const CryptoProvider_Session_t other = MakeRecord(99);
    const Bytes data = BytesOf("abc");
    const std::string validAuth = RefRc2Text(record, Cat(RefAuthTag(record, data), data));
    // plainForm selects the reader: Decrypt when true, DecryptAuth when false. The valid text
    // holds 20 + 3 = 23 bytes padded to 24, thus 32 characters without '='. Cutting or adding four
    // characters gives 21 or 27 bytes, which are not whole blocks. The added block of 8 zero bytes
    // does keep whole blocks, so that text gets as far as decryption.
    const struct {
        const char* what;
        std::string text;
        bool plainForm;
    } cases[] = {
        {"empty text", "", true},
        {"empty text, authenticated", "", false},
        {"white space only", "  \t\n ", true},
        {"white space only, authenticated", " \n ", false},
        {"bad Base64", "@@@@@@@@@@@@@@@@@@@@@@@@", true},
        {"unpadded Base64", "QUJDREVGR0hJSktMTU5PUA", false},
        {"not whole blocks", RefBase64(Bytes(12, 7)), true},
        {"truncated text", validAuth.substr(0, validAuth.size() - 4), false},
        {"trailing characters", validAuth + "QUFB", false},
        {"trailing block", RefBase64(Cat(RefUnbase64(validAuth), Bytes(8, 0))), false},
        {"plaintext shorter than the salt", RefRc2Text(record, Bytes(7, 1)), true},
        {"plaintext shorter than the MAC", RefRc2Text(record, Bytes(19, 1)), false},
        {"bad fill", RefRc2Text(record, Bytes(16, 0), false), true},
        {"another key", RefRc2Text(other, Cat(RefAuthTag(other, data), data)), false},
    };
    for (const auto& c : cases) {
        CRC2CryptoProviderString cipher(record);
        // Heap copies so a read past the end shows under AddressSanitizer.
        std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
        std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
        // The extra byte leaves room for the terminator even when the text is empty.
        std::unique_ptr<unsigned char[]> out(new unsigned char[c.text.size() + 1]);
        out[0] = 'X';
        // A refusal must also reset the length, so n starts at a value other than 0.
        int n = 5;
        const bool ok = c.plainForm
                            ? cipher.Decrypt(text.get(), reinterpret_cast<char*>(out.get()))
                            : cipher.DecryptAuth(text.get(), n, out.get());
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(out[0], 0) << c.what;
        if (!c.plainForm) {
            EXPECT_EQ(n, 0) << c.what;
        }
    }
}

TEST_F(Rc2String, EmptyAuthenticatedDataStillCarriesItsMac)
{
    CRC2CryptoProviderString cipher(record);
    char text[64];
    // The 20 MAC bytes alone are padded to 24, so the text has 32 characters.
    ASSERT_TRUE(cipher.EncryptAuth(reinterpret_cast<const unsigned char*>(""), 0, text));
    unsigned char out[64] = {'X'};
    int n = -1;
    ASSERT_TRUE(cipher.DecryptAuth(text, n, out));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[0], 0);
}

TEST_F(Rc2String, NoSaltWithoutRandomBytes)
{
    CRC2CryptoProviderString cipher(record);
    char out[64] = "sentinel";
    SetToolkitRandomFails(true);
    // Encrypt fails when it gets no random bytes; it does not fall back to a fixed salt.
    EXPECT_FALSE(cipher.Encrypt("secret", out));
    EXPECT_EQ(out[0], 0);
    // The switch stays on until it is reset, and the Encrypt below needs random bytes again.
    SetToolkitRandomFails(false);
    ASSERT_TRUE(cipher.Encrypt("secret", out));
    char back[64];
    ASSERT_TRUE(cipher.Decrypt(out, back));
    EXPECT_STREQ(back, "secret");
}

// Without a toolkit the operations fail and leave the output alone.
TEST_F(Rc2String, ToolkitUnavailableLeavesOutputUntouched)
{
    CRC2CryptoProviderString cipher(record);
    char text[64];
    // This text is made first because DecryptAuth needs a valid one to show that only the toolkit
    // is lacking.
    ASSERT_TRUE(cipher.EncryptAuth("abc", text));
    ASSERT_EQ(Vq_ForceLumiqPrepFlag(0), 1);
    char out[64] = "sentinel";
    EXPECT_FALSE(cipher.Encrypt("abc", out));
    EXPECT_FALSE(cipher.EncryptAuth("abc", out));
    EXPECT_FALSE(cipher.DecryptAuth(text, out));
    // The toolkit is checked before the output is cleared, unlike in the other refusals, so
    // callers must look at the result and not at the buffer.
    EXPECT_STREQ(out, "sentinel");
}

TEST_F(Rc2String, NullArgumentsFail)
{
    CRC2CryptoProviderString cipher(record);
    char out[64] = "sentinel";
    int n = 0;
    EXPECT_FALSE(cipher.Encrypt(nullptr, out));
    // The cast picks the overload that takes a C string; a bare nullptr would not tell it from the
    // one for bytes.
    EXPECT_FALSE(cipher.EncryptAuth(static_cast<const char*>(nullptr), out));
    EXPECT_FALSE(cipher.EncryptAuth(reinterpret_cast<const unsigned char*>("a"), -1, out));
    EXPECT_FALSE(cipher.Decrypt(nullptr, out));
    EXPECT_FALSE(cipher.DecryptAuth(nullptr, n, reinterpret_cast<unsigned char*>(out)));
    // Checked once after the five calls, so it does not tell which of them cleared the buffer.
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(cipher.Encrypt("a", nullptr));
    EXPECT_FALSE(cipher.Decrypt("AAAA", nullptr));
}
