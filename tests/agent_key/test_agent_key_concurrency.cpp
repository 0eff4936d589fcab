/*
 * Runs one rotating writer against four readers on a single CVqAgentKey and counts the wrong
 * results, once in COMPAT and once in MIGRATE. A reader encrypts a plaintext of its own, checks
 * the text with the peer reader under both rotating keys and decrypts it again through the shared
 * set. Failures are gathered in an atomic counter that the test compares with zero after joining
 * all threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AgentKeyTestKit.h"

namespace {

const std::string kFirst = AgentKeyBytes(21);
const std::string kSecond = AgentKeyBytes(22);
constexpr int kReaders = 4;
constexpr int kRounds = 150;

}  // namespace

// One key set shared by caller threads while the current key is rotated
// between two values that the last and next keys also hold: every text
// made meanwhile must be made with one whole key and stay readable.
class AgentKeySharedByThreads : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        PrepareToolkitInMode(GetParam());
        ASSERT_EQ(keys.SetStaticKey(kFirst.data(), 24), 0);
        ASSERT_EQ(keys.SetLastKey(kFirst.data(), 24), 0);
        ASSERT_EQ(keys.SetNextKey(kSecond.data(), 24), 0);
        ASSERT_EQ(keys.SetCurrentKey(kFirst.data(), 24), 0);
    }
    std::string peerRead(const std::string& key, const std::string& text) const
    {
        return GetParam() == FIPS140_COMPAT ? PeerRc2Read(key, text) : PeerAesRead(key, text);
    }

    CVqAgentKey keys;
};

TEST_P(AgentKeySharedByThreads, TextsStayWholeWhileKeysRotate)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};

    std::thread rotator([&] {
        for (int i = 0; !stop.load(); ++i) {
            // SetUp leaves kFirst as the current key, so even rounds begin with kSecond and the
            // very first set already changes it.
            const std::string& key = i % 2 == 0 ? kSecond : kFirst;
            if (keys.SetCurrentKey(key.data(), 24) != 0)
                failures++;
            keys.SetLastKeyUpdateTime();
            (void)keys.AreKeysStale();
            keys.BeginWrite();
            keys.EndWrite();
        }
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        // The round loop needs r by value, because the loop variable changes while the thread
        // runs. The other locals are taken by reference and outlive the threads, which are joined
        // below.
        readers.emplace_back([&, r] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string plain = "reader " + std::to_string(r) + " round " + std::to_string(i);
                const std::string text = EncryptText(keys, plain, VQ_AGENT_KEY_CURRENT);
                // A reader cannot know which key was current when its text was made, so either one
                // may open it. A text that neither opens was not made with one whole key.
                if (text.empty() ||
                    (peerRead(kFirst, text) != plain && peerRead(kSecond, text) != plain))
                    failures++;
                if (DecryptText(keys, text, VQ_AGENT_KEY_CURRENT) != plain)
                    failures++;
                // One reader is enough to run the copy constructor and the assignment while the
                // source is being rotated.
                if (r == 0) {
                    CVqAgentKey copy(keys);
                    if (DecryptText(copy, text, VQ_AGENT_KEY_CURRENT) != plain)
                        failures++;
                    copy = keys;
                }
            }
        });
    }
    for (std::thread& t : readers)
        t.join();
    // Readers stop after a fixed number of rounds but the rotator stops on this flag, so it is set
    // only after they are joined and the keys keep changing up to their last round.
    stop = true;
    rotator.join();
    EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AgentKeySharedByThreads,
                         ::testing::Values(FIPS140_COMPAT, FIPS140_MIGRATE),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == FIPS140_COMPAT ? "Compat" : "Migrate");
                         });
