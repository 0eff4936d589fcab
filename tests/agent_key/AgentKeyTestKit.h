#ifndef AGENT_KEY_TEST_KIT_H
#define AGENT_KEY_TEST_KIT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestEnv.h"
#include "AesCryptoProviderString.h"
#include "RC2CryptoProviderString.h"
#include "VqAgentKey.h"
#include "VqAgentKeyClock.h"
#include "VqFips140Mode.h"
#include "VqKeyDerive.h"

// A 24-byte agent key, distinct per seed.
inline std::string AgentKeyBytes(unsigned char seed)
{
    std::string key(VQ_AGENT_KEY_SIZE, '\0');
    for (int i = 0; i < VQ_AGENT_KEY_SIZE; ++i)
        key[i] = static_cast<char>(seed * 7 + 13 * i + 1);
    return key;
}

// The key blocks another agent builds from the same raw key: the raw key
// for the RC2 form, its label-7 derivation for the AES form.
inline CryptoProvider_Session_t RawBlock(const std::string& key)
{
    CryptoProvider_Session_t block{};
    std::memcpy(block.key, key.data(), VQ_AGENT_KEY_SIZE);
    return block;
}

inline CryptoProvider_Session_t DerivedBlock(const std::string& key)
{
    CryptoProvider_Session_t raw = RawBlock(key);
    CryptoProvider_Session_t block{};
    EXPECT_EQ(Fips140DeriveKey(VQ_KDF_LABEL_AGENT_KEY, 48, block.key, raw.key, 24), 0);
    return block;
}

// Texts as a peer makes them, independently of the key set.
inline std::string PeerRc2Text(const std::string& key, const std::string& plain)
{
    CryptoProvider_Session_t block = RawBlock(key);
    CRC2CryptoProviderString cipher(block);
    std::vector<char> out(CRC2CryptoProviderString::AuthGetLength(static_cast<int>(plain.size())));
    EXPECT_TRUE(cipher.EncryptAuth(plain.c_str(), out.data()));
    return out.data();
}

inline std::string PeerAesText(const std::string& key, const std::string& plain)
{
    CryptoProvider_Session_t block = DerivedBlock(key);
    CAesCryptoProviderString cipher(block);
    std::vector<char> out(CAesCryptoProviderString::GetLength(static_cast<int>(plain.size())));
    EXPECT_GT(cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                             static_cast<int>(plain.size()), out.data()),
              0);
    return out.data();
}

// What a peer reads from a text of the key set; "<unreadable>" otherwise.
inline std::string PeerRc2Read(const std::string& key, const std::string& text)
{
    CryptoProvider_Session_t block = RawBlock(key);
    CRC2CryptoProviderString cipher(block);
    std::vector<char> out(text.size() + 1);
    return cipher.DecryptAuth(text.c_str(), out.data()) ? std::string(out.data())
                                                        : "<unreadable>";
}

inline std::string PeerAesRead(const std::string& key, const std::string& text)
{
    CryptoProvider_Session_t block = DerivedBlock(key);
    CAesCryptoProviderString cipher(block);
    std::vector<char> out(text.size() + 1);
    return cipher.Decrypt(text.c_str(), out.data()) >= 0 ? std::string(out.data())
                                                         : "<unreadable>";
}

// Encrypt into a buffer of the needed size; empty on failure.
inline std::string EncryptText(CVqAgentKey& keys, const std::string& plain, int selector)
{
    std::vector<char> out(CAesCryptoProviderString::GetLength(static_cast<int>(plain.size())) +
                          CRC2CryptoProviderString::AuthGetLength(static_cast<int>(plain.size())));
    long size = static_cast<long>(out.size());
    if (keys.Encrypt(plain.c_str(), out.data(), &size, selector) != 1)
        return std::string();
    EXPECT_EQ(size, static_cast<long>(std::strlen(out.data())) + 1);
    return out.data();
}

// Decrypt into a buffer of the text's size; "<unreadable>" on failure.
inline std::string DecryptText(CVqAgentKey& keys, const std::string& text, int selector)
{
    std::vector<char> out(text.size() + 1, 'X');
    if (keys.Decrypt(text.c_str(), out.data(), static_cast<long>(out.size()), selector) != 1)
        return "<unreadable>";
    return out.data();
}

// A clock the test moves by hand, installed for one test.
class ManualClock {
public:
    ManualClock() { VqAgentKeySetClock(&ManualClock::read); }
    ~ManualClock() { VqAgentKeySetClock(nullptr); }
    void AdvanceMs(int64_t ms) { s_now += ms; }

private:
    static int64_t read() { return s_now.load(); }
    static inline std::atomic<int64_t> s_now{5000000};
};

// Settles the FIPS mode before the toolkit is prepared (ONLY cannot be
// entered afterwards).
inline void PrepareToolkitInMode(int mode)
{
    ASSERT_TRUE(CVqFips140Mode::SetMode(mode));
    PrepareToolkit();
}

#endif
