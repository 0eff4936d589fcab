/*
 * Compares the library's TEA functions with refTeaHex and checks their buffer limits. The binary
 * calls use the length as input and output: it goes in as a byte count and comes back as the size
 * in whole blocks, or 0 when nothing was done. The string calls carry the same cipher as hex text.
 * The decrypt helper adds guard bytes behind the output, so a write past the stated size fails the
 * test that caused it.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "CryptoProviderString.h"
#include "ReferenceTea.h"
#include "VqTea.h"

namespace {

const unsigned char kZeroKey[16] = {};
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

std::string decrypt(const std::string& hex, int outSize, const unsigned char* key = kKey)
{
    // Eight '#' characters follow the space offered to the call and must survive it. The return
    // value stops at the first NUL, which drops the fill of the last block.
    std::string out(static_cast<std::size_t>(outSize) + 8, '#');
    TEA_DecryptString(hex.c_str(), &out[0], outSize, key);
    // Nothing past outSize is touched.
    EXPECT_EQ(out.substr(static_cast<std::size_t>(outSize)), std::string(8, '#'));
    return std::string(out.c_str());
}

TEST(Tea, StandardTestValueAndChaining)
{
    unsigned char in[16] = {};
    unsigned char out[16];
    int len = 16;
    TEA_EncryptBinary(in, &len, kZeroKey, out);
    ASSERT_EQ(len, 16);
    const unsigned char standard[8] = {0x41, 0xea, 0x3a, 0x0a, 0x94, 0xba, 0xa9, 0x40};
    EXPECT_EQ(0, std::memcmp(out, standard, 8));
    // The same plain block again: the key has moved on, so the cipher differs.
    EXPECT_NE(0, std::memcmp(out, out + 8, 8));
    char hex[33];
    // Each snprintf writes two digits and a NUL, which the next pass overwrites; the last NUL
    // lands in hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_EQ(std::string(hex), refTeaHex(std::string(16, '\0'), kZeroKey));

    unsigned char back[16];
    TEA_DecryptBinary(out, &len, kZeroKey, back);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(0, std::memcmp(back, in, 16));
}

// Nine bytes become two blocks, and the length is updated to 16 so the caller knows how much was
// written. The output buffer must have room for that rounded size, not just for the input length.
TEST(Tea, BinaryLengthsFillToWholeBlocks)
{
    const unsigned char in[9] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    int len = 9;
    TEA_EncryptBinary(in, &len, kKey, out);
    ASSERT_EQ(len, 16);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_EQ(std::string(hex), refTeaHex("abcdefghi", kKey));

    // A cut cipher text decrypts as whole blocks; nothing stale is read.
    unsigned char plain[16];
    std::memset(plain, 0xEE, sizeof plain);
    // Twelve bytes are one and a half blocks and also round up to 16. The first block alone is
    // compared, because the second lacks half of its cipher text.
    int cut = 12;
    TEA_DecryptBinary(out, &cut, kKey, plain);
    EXPECT_EQ(cut, 16);
    EXPECT_EQ(0, std::memcmp(plain, in, 8));

    len = 0;
    TEA_EncryptBinary(in, &len, kKey, out);
    EXPECT_EQ(len, 0);
    // Zero and negative lengths and a null input all come back as length 0.
    len = -5;
    TEA_DecryptBinary(in, &len, kKey, out);
    EXPECT_EQ(len, 0);
    len = 8;
    TEA_EncryptBinary(nullptr, &len, kKey, out);
    EXPECT_EQ(len, 0);
}

TEST(Tea, StringFormsRoundTrip)
{
    char hex[64];
    TEA_EncryptString("ninechars", hex, kKey);
    EXPECT_EQ(std::strlen(hex), 32u);
    EXPECT_EQ(std::string(hex), refTeaHex("ninechars", kKey));
    EXPECT_EQ(decrypt(hex, 64), "ninechars");

    TEA_EncryptString("", hex, kKey);
    EXPECT_STREQ(hex, "");
    EXPECT_EQ(decrypt("", 4), "");

    // Upper-case digits read the same.
    std::string upper = refTeaHex("ninechars", kKey);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decrypt(upper, 64), "ninechars");
}

TEST(Tea, DecryptStringStaysInsideOut)
{
    const std::string hex = refTeaHex("a longer secret text", kKey);      // 48 digits
    const std::string three = refTeaHex("abcdefgh-second-block-3", kKey); // 48 digits
    // The size rule compares digits, not plain bytes: 48 digits need an outSize of at least 49,
    // although the text has just 20 characters. An empty prefix matches anything, so in those rows
    // maxLength is the real check.
    struct Case {
        std::string hex;
        int outSize;
        std::string prefix; // what the result starts with
        std::size_t maxLength;
    } cases[] = {
        {hex, 49, "a longer secret text", 20},
        {hex, 48, "", 0}, // the hex text must be shorter than out
        {hex.substr(0, 16), 17, "a longer", 8},
        {hex.substr(0, 16), 6, "", 0},
        {"0", 2, "", 1}, // one digit still decrypts a whole block: cut to out
        {three.substr(0, 20), 21, "abcdefgh", 16}, // a cut block reads its missing digits as 0
        {"zzzzzzzzzzzzzzzz", 17, "", 8},           // no digits: a block of zeros, decrypted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex + " / " + std::to_string(c.outSize));
        const std::string got = decrypt(c.hex, c.outSize);
        EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix);
        EXPECT_LE(got.size(), c.maxLength);
    }

    char out[4] = {'x', 'x', 'x', 'x'};
    TEA_DecryptString(nullptr, out, 4, kKey);
    EXPECT_STREQ(out, "");
    // With an outSize of 0 there is no room even for a NUL, so the marker must stay as it was.
    out[0] = 'x';
    TEA_DecryptString("00", out, 0, kKey);
    EXPECT_EQ(out[0], 'x');
}

TEST(Tea, MakeKeyIsTheMd5OfThePassPhrase)
{
    const unsigned char pass[] = "correct horse";
    unsigned char key[16];
    ASSERT_EQ(TEA_MakeKey(pass, 13, key), 0);
    unsigned char expected[16];
    unsigned int n = 0;
    EVP_Digest(pass, 13, expected, &n, EVP_md5(), nullptr);
    EXPECT_EQ(0, std::memcmp(key, expected, 16));
    EXPECT_NE(TEA_MakeKey(nullptr, 3, key), 0);
}

TEST(Tea, StringProviderUsesTheBlocksFirstSixteenBytes)
{
    CryptoProvider_Session_t record;
    // The 48 values are all different, so a provider that took its key from another part of the
    // block would give a different cipher text.
    for (int i = 0; i < 48; ++i)
        record.key[i] = static_cast<unsigned char>(i * 7 + 1);
    CCryptoProviderString provider(record);
    char hex[64];
    provider.Encrypt("provider text", hex);
    EXPECT_EQ(std::string(hex), refTeaHex("provider text", record.key));
    char plain[64];
    provider.Decrypt(hex, plain, sizeof plain);
    EXPECT_STREQ(plain, "provider text");

    // A new session key applies to the next call and replaces the one taken from the record.
    provider.SetSessionKey(kKey);
    provider.Encrypt("provider text", hex);
    EXPECT_EQ(std::string(hex), refTeaHex("provider text", kKey));
}

} // namespace
