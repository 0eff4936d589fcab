/*
 * Checks that secrets stored as RC2 or AES texts can be read under the agent value, and only with
 * the host bytes they were written under. AgentValue fetches the key record for the host bytes in
 * force at that moment, so these must be set or ignored before it is called. The RC2 cipher takes
 * the whole record, while the AES key wrapper takes its first 16 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CryptoTestEnv.h"
#include "AesKeyWrapper.h"
#include "RC2CryptoProviderString.h"
#include "VqUniqueBits.h"

// Stored "{RC2}" and "{AES}" secrets are read under the agent value; texts
// written by earlier installations must stay readable.

namespace {

const char kDefaultAgentValue[] = "53bf8ee7341befe7b9480cf8fda515fbde460549867f173f";
const char kSecret[] = "policy-server-secret";
// Written under the default agent value with the host bytes ignored.
const char kStoredRc2[] = "5mST3d/5c/j3gimE2zOLBDAhrse6y+pr3MNK8XFF5zA=";
const char kStoredAes[] = "TfbduMUvSR9d81ZhS030IfXLK70Wx9tVVcYQgqWUeULurWGFIymRaQ==";

CryptoProvider_Session_t AgentValue()
{
    CryptoProvider_Session_t record = {};
    CRC2CryptoProviderString::GetAgentValue(&record);
    return record;
}

// Failures become text such as "error -5", so one comparison covers both the result code and the
// secret.
std::string UnwrapUnder(const CryptoProvider_Session_t& record, const char* text)
{
    CAesKeyWrapper wrapper;
    EXPECT_EQ(wrapper.SetWrappingKey(record.key, 16), 0);
    unsigned char out[128] = {0};
    const int n = wrapper.UnwrapAscii(text, out);
    return n < 0 ? "error " + std::to_string(n) : std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace

class StoredForms : public ::testing::Test {
protected:
    void SetUp() override { PrepareToolkit(); }
};

TEST_F(StoredForms, EarlierTextsStayReadable)
{
    // The fixed texts can be read only under the default value, so a build with another one skips
    // the case.
    if (std::string(VQ_AGENT_VALUE_HEX_EXPECTED) != kDefaultAgentValue)
        GTEST_SKIP() << "built with an agent value of its own";
    // Ignoring cannot be undone by setting host bytes later, so the next case, which sets them,
    // needs a process of its own.
    RC2IgnoreUniqueBits();
    CryptoProvider_Session_t record = AgentValue();

    CRC2CryptoProviderString rc2(record);
    char out[128];
    ASSERT_TRUE(rc2.Decrypt(kStoredRc2, out));
    EXPECT_STREQ(out, kSecret);
    EXPECT_EQ(UnwrapUnder(record, kStoredAes), kSecret);
}

// Under other host bytes the agent value differs and the texts do not read.
TEST_F(StoredForms, TextsAreBoundToTheHostBytes)
{
    const unsigned char hostA[4] = {1, 2, 3, 4};
    // Only the last host byte differs. It is mixed into every fourth byte of the agent value,
    // which changes both the RC2 key and the wrapping key.
    const unsigned char hostB[4] = {1, 2, 3, 5};
    ASSERT_EQ(RC2SetUniqueBits(4, hostA), 0);
    CryptoProvider_Session_t recordA = AgentValue();
    char rc2Text[128];
    CRC2CryptoProviderString writer(recordA);
    ASSERT_TRUE(writer.Encrypt(kSecret, rc2Text));
    CAesKeyWrapper wrapper;
    ASSERT_EQ(wrapper.SetWrappingKey(recordA.key, 16), 0);
    char aesText[128];
    ASSERT_GT(wrapper.WrapAscii(reinterpret_cast<const unsigned char*>(kSecret),
                                static_cast<int>(std::strlen(kSecret)), aesText, sizeof aesText,
                                true),
              0);

    ASSERT_EQ(RC2SetUniqueBits(4, hostB), 0);
    CryptoProvider_Session_t recordB = AgentValue();
    CRC2CryptoProviderString reader(recordB);
    char out[128];
    // The salted form carries no MAC, so a wrong key can by chance yield a valid fill. The test
    // therefore accepts a failure or a different text.
    EXPECT_FALSE(reader.Decrypt(rc2Text, out) && std::strcmp(out, kSecret) == 0);
    // Unwrapping does detect the wrong key and gives a definite code.
    EXPECT_EQ(UnwrapUnder(recordB, aesText), "error -5");

    // Going back to the first host bytes makes the text readable again.
    ASSERT_EQ(RC2SetUniqueBits(4, hostA), 0);
    EXPECT_EQ(UnwrapUnder(AgentValue(), aesText), kSecret);
}
