// Many threads reaching the crypto factory first at once: one factory, one
// share of the environment, and working objects on every thread while keys
// are generated side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "CryptoFactory.h"

// Starts eight threads that race to the first theCryptoFactory() call and then run 25 rounds of
// key generation, encryption and decryption each. Threads record the factory they saw and count
// failures; the main thread judges both after joining them, then reads the shared environment's
// reference count through the companion library.
TEST(CryptoFactoryConcurrent, FirstUseFromManyThreadsBuildsOneFactory)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // Sized up front, so each thread writes only its own slot and no lock is needed.
    std::vector<CCryptoFactory*> seen(kThreads, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CCryptoFactory& factory = theCryptoFactory();
            seen[static_cast<size_t>(t)] = &factory;
            for (int round = 0; round < kRounds; ++round) {
                // Declared before the cipher, so it is destroyed after the cipher that was given a
                // pointer to it.
                std::unique_ptr<CCryptoKey> key(factory.NewKey(CRYPTO_KEY_3DES));
                std::unique_ptr<CCryptoCipher> cipher(factory.NewCipher(CRYPTO_CIPHER_3DES));
                if (!key || !cipher || key->GenerateKey(false) != CRYPTO_SUCCESS ||
                    cipher->SetKey(key.get()) != CRYPTO_SUCCESS) {
                    ++failures;
                    continue;
                }
                unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                // 19 characters and the null byte fill the 20 bytes. Padding makes 24 bytes of
                // ciphertext, and Encrypt leaves that size in out, which then serves as the input
                // to Decrypt.
                unsigned char text[20] = "concurrent texts...";
                unsigned char encrypted[32] = {}, back[32] = {};
                DataItem_t ivItem = {iv, 8}, in = {text, 20}, out = {encrypted, 32};
                DataItem_t again = {back, 32};
                if (cipher->EncryptInit(&ivItem) != CRYPTO_SUCCESS ||
                    cipher->Encrypt(&in, &out) != CRYPTO_SUCCESS ||
                    cipher->DecryptInit(&ivItem) != CRYPTO_SUCCESS ||
                    cipher->Decrypt(&out, &again) != CRYPTO_SUCCESS || again.size != 20 ||
                    std::memcmp(back, text, 20) != 0)
                    ++failures;
            }
        });
    }
    // Joining comes first, as seen may only be read once the threads have finished writing.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (CCryptoFactory* factory : seen)
        EXPECT_EQ(factory, seen[0]);

    void* companion = dlopen("libvqgda.so", RTLD_NOW);
    ASSERT_NE(companion, nullptr);
    auto shared = reinterpret_cast<void* (*)()>(dlsym(companion, "VqGdapGet"));
    const CryptoEnv_t* env = static_cast<const CryptoEnv_t*>(shared());
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->refCount, 1) << "the library joined the environment once";
    dlclose(companion);
}
