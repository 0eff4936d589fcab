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
