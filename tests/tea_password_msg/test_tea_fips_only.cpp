/*
 * Checks how TEA and the password messages behave when the process runs in FIPS ONLY mode.
 * Encryption and decryption give empty results, key making switches to a SHA-256 derivation, and
 * the writer uses version 2.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "VqPasswordMsg.h"
#include "VqTea.h"

// This process starts in FIPS ONLY mode (set through the environment).
namespace {

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TeaFipsOnly, EveryFormIsRefused)
{
    // The buffer starts with text so that the empty result shows it was actively cleared. The
    // binary forms report refusal through a length of 0.
    char hex[64] = "untouched";
    TEA_EncryptString("ninechars", hex, kKey);
    EXPECT_STREQ(hex, "");

    char plain[64] = "untouched";
    TEA_DecryptString("41ea3a0a94baa940", plain, sizeof plain, kKey);
    EXPECT_STREQ(plain, "");

    unsigned char data[16] = {};
    unsigned char out[16];
    int len = 16;
    TEA_EncryptBinary(data, &len, kKey, out);
    EXPECT_EQ(len, 0);
    len = 16;
    TEA_DecryptBinary(data, &len, kKey, out);
    EXPECT_EQ(len, 0);
}

TEST(TeaFipsOnly, MakeKeyIsTheLabelTwelveDerivation)
{
    const unsigned char pass[] = "correct horse";
    unsigned char key[16];
    ASSERT_EQ(TEA_MakeKey(pass, 13, key), 0);
    // SHA-256(counter 1 || pass phrase || label 12 low byte first), first 16 bytes.
    std::string input("\x00\x00\x00\x01", 4);
    input.append(reinterpret_cast<const char*>(pass), 13);
    input.append("\x0c\x00", 2);
    unsigned char expected[32];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected);
    EXPECT_EQ(0, std::memcmp(key, expected, 16));
}

TEST(TeaFipsOnly, PasswordMessagesAreVersionTwo)
{
    CVqPasswordMsgWriter chosen;
    EXPECT_EQ(chosen.Version(), 2u);
    // An explicit request for version 1 is overridden too.
    CVqPasswordMsgWriter asked(1u);
    EXPECT_EQ(asked.Version(), 2u);
}

} // namespace
