// Without the companion library "vqgda" no crypto factory can be built: the
// host-key functions report that failure's code instead of letting it
// escape, and leave nothing in their output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VqHostKey.h"

TEST(HostKeyWithoutCompanion, EveryFunctionReportsTheMissingEnvironment)
{
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VqHostKeyEncryptTaggedString("secret", out, sizeof out), CRYPTO_ERR_NO_ENVIRONMENT);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VqHostKeyDecryptTaggedString("{DES3}AAAAAAAAAAA=", out, sizeof out),
              CRYPTO_ERR_NO_ENVIRONMENT);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
    EXPECT_EQ(VqHostKeyCreate(1), CRYPTO_ERR_NO_ENVIRONMENT);
}

// Arguments that are wrong whatever the key are refused before the factory
// is needed, each with its own code, first thing in a process.
TEST(HostKeyWithoutCompanion, DecryptRefusesAnUntaggedTextFirst)
{
    char out[64];
    EXPECT_EQ(VqHostKeyDecryptTaggedString("AAAAAAAAAAA=", out, sizeof out), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VqHostKeyDecryptTaggedString("{des3}AAAAAAAAAAA=", out, sizeof out),
              CRYPTO_ERR_BAD_ARGUMENT);
}

TEST(HostKeyWithoutCompanion, DecryptRefusesASmallBufferFirst)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VqHostKeyDecryptTaggedString("{DES3}AAAAAAAAAAA=", out, sizeof out),
              CRYPTO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
}

TEST(HostKeyWithoutCompanion, EncryptRefusesASmallBufferFirst)
{
    // "secret" needs 4*(6+16)/3 = 29 bytes.
    char out[28];
    EXPECT_EQ(VqHostKeyEncryptTaggedString("secret", out, sizeof out), CRYPTO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VqHostKeyEncryptTaggedString(nullptr, out, sizeof out), CRYPTO_ERR_BAD_ARGUMENT);
}
