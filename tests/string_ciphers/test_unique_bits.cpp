/*
 * Checks the host bytes that tie the agent value to one machine. RC2SetUniqueBits stores them,
 * RC2LoadUniqueBits returns how many are in force and falls back to the host id, and RC2HashBits
 * spreads them over a caller's words. GetAgentValue combines them with the built-in value. They
 * are state of the whole process, so the order of calls within a case matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestEnv.h"
#include "RC2CryptoProviderString.h"
#include "VqUniqueBits.h"

// Every case runs in a process of its own, so each starts with no host
// bytes set and ignoring off.

namespace {

std::vector<unsigned char> BuiltInAgentValue()
{
    return FromHex(VQ_AGENT_VALUE_HEX_EXPECTED);
}

// The 0xEE filling shows which bytes GetAgentValue leaves alone.
CryptoProvider_Session_t AgentValueRecord()
{
    CryptoProvider_Session_t record;
    std::memset(record.key, 0xEE, sizeof record.key);
    EXPECT_EQ(CRC2CryptoProviderString::GetAgentValue(&record), 0);
    return record;
}

}  // namespace

TEST(UniqueBits, DefaultsToTheHostIdLowestByteFirst)
{
    EXPECT_EQ(RC2LoadUniqueBits(), 4);
    int words[2] = {0, 0};
    ASSERT_EQ(RC2HashBits(words, 2), 0);
    const unsigned long id = static_cast<unsigned long>(gethostid());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words);
    // Eight bytes hold the 4-byte id twice. An id of 0x0a0b0c0d would give 0d 0c 0b 0a, then the
    // same again.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bytes[i], static_cast<unsigned char>(id >> (8 * (i % 4)))) << i;
}

TEST(UniqueBits, SetRulesAndReload)
{
    const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(RC2SetUniqueBits(3, bytes), 0);
    // At most 15 bytes are accepted.
    EXPECT_EQ(RC2SetUniqueBits(16, bytes), -1);
    EXPECT_EQ(RC2LoadUniqueBits(), 3);  // the refused set changed nothing

    int words[3] = {0, 0, 0};
    ASSERT_EQ(RC2HashBits(words, 3), 0);
    const unsigned char* mixed = reinterpret_cast<const unsigned char*>(words);
    // The three bytes repeat over the words: byte 4 takes bytes[1], which is 2.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(mixed[i], bytes[i % 3]) << i;
    // A count of zero or less is accepted and does nothing.
    EXPECT_EQ(RC2HashBits(words, 0), 0);
    EXPECT_EQ(RC2HashBits(words, -2), 0);

    EXPECT_EQ(RC2SetUniqueBits(15, bytes), 0);
    EXPECT_EQ(RC2LoadUniqueBits(), 15);
    EXPECT_EQ(RC2SetUniqueBits(0, bytes), 0);  // cleared: the host id comes back
    EXPECT_EQ(RC2LoadUniqueBits(), 4);
    // A null pointer clears the bytes as well, whatever the length says.
    EXPECT_EQ(RC2SetUniqueBits(5, nullptr), 0);
    EXPECT_EQ(RC2LoadUniqueBits(), 4);
}

TEST(UniqueBits, IgnoringIsStickyAndLeavesTheBuiltInAgentValue)
{
    const unsigned char bytes[4] = {9, 9, 9, 9};
    ASSERT_EQ(RC2SetUniqueBits(4, bytes), 0);
    RC2IgnoreUniqueBits();
    EXPECT_EQ(RC2LoadUniqueBits(), 0);
    EXPECT_EQ(RC2SetUniqueBits(4, bytes), 0);
    // Once ignoring is on, even the length refused before returns 0, and nothing is stored.
    EXPECT_EQ(RC2SetUniqueBits(16, bytes), 0);
    EXPECT_EQ(RC2LoadUniqueBits(), 0);

    int words[2] = {7, 7};
    // RC2HashBits fails here and leaves the words alone, yet GetAgentValue still succeeds with the
    // built-in value.
    EXPECT_EQ(RC2HashBits(words, 2), -1);
    EXPECT_EQ(words[0], 7);
    EXPECT_EQ(words[1], 7);

    const CryptoProvider_Session_t record = AgentValueRecord();
    const std::vector<unsigned char> builtIn = BuiltInAgentValue();
    ASSERT_EQ(builtIn.size(), 24u);
    EXPECT_EQ(std::vector<unsigned char>(record.key, record.key + 24), builtIn);
    for (int i = 24; i < 48; ++i)
        EXPECT_EQ(record.key[i], 0xEE) << i;
}

TEST(UniqueBits, AgentValueMixesInTheHostBytes)
{
    // Bytes with the top bit set would show a sign extension in the mixing.
    const unsigned char host[4] = {0x01, 0x80, 0xff, 0x3c};
    ASSERT_EQ(RC2SetUniqueBits(4, host), 0);
    const CryptoProvider_Session_t record = AgentValueRecord();
    const std::vector<unsigned char> builtIn = BuiltInAgentValue();
    // Host bytes are combined by XOR and repeat every four: byte 5 is builtIn[5] ^ 0x80.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(record.key[i], builtIn[i] ^ host[i % 4]) << i;
    for (int i = 24; i < 48; ++i)
        EXPECT_EQ(record.key[i], 0xEE) << i;
}

// Handles set up on several threads at once load the host bytes together.
TEST(UniqueBits, ConcurrentFirstUseAgrees)
{
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the address each thread writes to
    // stays valid.
    std::vector<CryptoProvider_Session_t> values(8);
    for (size_t i = 0; i < values.size(); ++i) {
        threads.emplace_back([&values, i] {
            EXPECT_EQ(RC2LoadUniqueBits(), 4);
            CRC2CryptoProviderString::GetAgentValue(&values[i]);
        });
    }
    for (auto& t : threads)
        t.join();
    // Only the first 24 bytes are compared, since GetAgentValue writes no more.
    for (const auto& v : values)
        EXPECT_EQ(std::memcmp(v.key, values[0].key, 24), 0);
}
