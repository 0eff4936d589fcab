// The "{DES3}" host-key form. This library has no token, so the exported
// functions end where the token key would be loaded; the form itself runs
// with a host key the test brings, and OpenSSL checks it independently.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "VqBase64.h"
#include "VqHostKey.h"
#include "VqHostKeyCore.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// 24 bytes, one 8-byte DES key for each of the three passes. LoadTestKey and Des3Cbc both read
// this array, so the library and the direct OpenSSL calls work under the same key and their
// results can be compared.
const Bytes kHostKey = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce, 0xf1, 0xe2, 0xd3, 0xc4,
                        0xb5, 0xa6, 0x97, 0x88, 0x79, 0x6a, 0x5b, 0x4c, 0x3d, 0x2e, 0x1f, 0x00};

// Handed as a callback to VqHostKeyEncryptWith and VqHostKeyDecryptWith in place of the token's
// key loading. The item points into a local copy, so its pointer is good only until this function
// returns.
CryptoError_t LoadTestKey(CCryptoKey& key)
{
    Bytes value = kHostKey;
    DataItem_t item = {value.data(), static_cast<uint32_t>(value.size())};
    return key.SetKey(&item, false);
}

// Runs OpenSSL alone, with its default block padding. A failed final step, such as bad padding on
// decryption, gives an empty result, which looks the same as an empty plaintext.
Bytes Des3Cbc(bool encrypting, const Bytes& iv, const Bytes& in)
{
    // Padding adds 1 to 8 bytes when encrypting: 16 bytes in give 24 out, which just fits.
    Bytes out(in.size() + 8);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kHostKey.data(), iv.data(), encrypting ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    const bool ok = EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

// The host bytes computed apart from the library.
Bytes ExpectedHostBytes()
{
    // These 65 bytes pad to 72 before the MD5 digest. The text and the IV below must agree byte
    // for byte with what GetHostBytes uses, or the comparison in HostBytesRepeatEverySixteen
    // fails, and so do the tests that build on HostIv.
    const std::string text = "Vorl qeb mizzat dunk oprax fyle geth wunob trask plimmo yarv cedu";
    const Bytes encrypted = Des3Cbc(true, Bytes{'q', 'm', 'z', 'r', 't', 'k', 'w', 'p'},
                                    Bytes(text.begin(), text.end()));
    Bytes digest(16);
    EVP_Digest(encrypted.data(), encrypted.size(), digest.data(), nullptr, EVP_md5(), nullptr);
    return digest;
}

// A DES block is 8 bytes, so only the first half of the 16-byte digest serves as IV.
Bytes HostIv()
{
    const Bytes host = ExpectedHostBytes();
    return Bytes(host.begin(), host.begin() + 8);
}

std::string Tagged(const Bytes& encrypted)
{
    std::vector<char> text(static_cast<size_t>(ascii_encode_get_size(static_cast<int>(encrypted.size()))));
    ascii_encode(encrypted.data(), static_cast<int>(encrypted.size()), text.data(),
                 static_cast<int>(text.size()));
    // The buffer is read as a C string, so the result ends at the first zero byte and leaves out
    // any room behind it.
    return "{DES3}" + std::string(text.data());
}

// Filling the buffer with 'x' first shows whether a failing call really clears it. outSize is both
// the true size and the size told to the library, so a small value tests its limits. On failure
// the caller gets an empty text.
CryptoError_t Encrypt(const std::string& secret, std::string* text, int outSize = 4096)
{
    std::vector<char> out(static_cast<size_t>(outSize), 'x');
    const CryptoError_t rc =
        VqHostKeyEncryptWith(theCryptoFactory(), LoadTestKey, secret.c_str(), out.data(), outSize);
    if (rc != CRYPTO_SUCCESS) {
        // Compares the full buffer, not just the first byte, so a lone terminator in front of
        // leftover bytes would not pass.
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), '\0'));
    }
    *text = rc == CRYPTO_SUCCESS ? std::string(out.data()) : std::string();
    return rc;
}

// Mirrors Encrypt, including the check that a failure leaves nothing but zeros in the output.
CryptoError_t Decrypt(const std::string& text, std::string* secret, int outSize = 4096)
{
    std::vector<char> out(static_cast<size_t>(outSize), 'x');
    const CryptoError_t rc =
        VqHostKeyDecryptWith(theCryptoFactory(), LoadTestKey, text.c_str(), out.data(), outSize);
    if (rc != CRYPTO_SUCCESS) {
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), '\0'));
    }
    *secret = rc == CRYPTO_SUCCESS ? std::string(out.data()) : std::string();
    return rc;
}

}  // namespace

TEST(HostKey, AsBuiltNoTokenHoldsTheHostKey)
{
    char out[128];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VqHostKeyEncryptTaggedString("secret", out, sizeof out), CRYPTO_ERR_UNSUPPORTED_TYPE);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));

    // Refilled because the previous call left zeros, which would make the next check pass without
    // any clearing.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VqHostKeyDecryptTaggedString("{DES3}AAAAAAAAAAAAAAAAAAAAAA==", out, sizeof out),
              CRYPTO_ERR_UNSUPPORTED_TYPE);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
    // The lower-case tag gives a different error from the call above, so the tag is judged before
    // the key is loaded.
    EXPECT_EQ(VqHostKeyDecryptTaggedString("{des3}AAAAAAAAAAAAAAAAAAAAAA==", out, sizeof out),
              CRYPTO_ERR_BAD_ARGUMENT);

    EXPECT_EQ(VqHostKeyCreate(1), CRYPTO_ERR_NEED_PASSPHRASE);
    EXPECT_EQ(VqHostKeyCreate(0), CRYPTO_ERR_NEED_PASSPHRASE);
}

TEST(HostKey, SecretsRoundTripWithFreshSaltEachTime)
{
    const std::string secrets[] = {"", "s", "a shared secret of middling length",
                                   std::string(1500, 'k')};
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret.size());
        std::string first, second, back;
        ASSERT_EQ(Encrypt(secret, &first), CRYPTO_SUCCESS);
        ASSERT_EQ(Encrypt(secret, &second), CRYPTO_SUCCESS);
        EXPECT_EQ(first.compare(0, 6, "{DES3}"), 0);
        // 8 salt bytes and the secret, filled to whole 8-byte blocks.
        const size_t encrypted = (secret.size() + 8) / 8 * 8 + 8;
        // For the 1500-byte secret, 1504 + 8 = 1512 encrypted bytes become 2016 base64 characters,
        // and the tag makes 2022.
        EXPECT_EQ(first.size(), 6 + 4 * ((encrypted + 2) / 3));
        // The IV is the same for both calls, so the difference must come from the salt. It fills
        // the first block, and CBC chaining carries it into the blocks after it.
        EXPECT_NE(first, second);
        ASSERT_EQ(Decrypt(first, &back), CRYPTO_SUCCESS);
        EXPECT_EQ(back, secret);
        ASSERT_EQ(Decrypt(second, &back), CRYPTO_SUCCESS);
        EXPECT_EQ(back, secret);
    }
}

TEST(HostKey, TextsAreThreeDesUnderTheHostKeyWithTheHostBytesAsIv)
{
    std::string text;
    ASSERT_EQ(Encrypt("the secret", &text), CRYPTO_SUCCESS);
    // Base64 decodes to fewer bytes than it has characters, so the text's own length is room
    // enough.
    Bytes encrypted(text.size());
    const int n = ascii_decode(text.c_str() + 6, encrypted.data(), static_cast<int>(encrypted.size()));
    ASSERT_GT(n, 0);
    encrypted.resize(static_cast<size_t>(n));
    const Bytes plain = Des3Cbc(false, HostIv(), encrypted);
    // 8 salt bytes and 10 of the secret. The assertion also stops the test if decryption failed
    // and returned nothing, before the iterator arithmetic below.
    ASSERT_EQ(plain.size(), 8u + 10u);
    EXPECT_EQ(std::string(plain.begin() + 8, plain.end()), "the secret");

    // And a text made apart from the library reads back.
    Bytes made = {1, 2, 3, 4, 5, 6, 7, 8, 'o', 't', 'h', 'e', 'r'};
    std::string back;
    ASSERT_EQ(Decrypt(Tagged(Des3Cbc(true, HostIv(), made)), &back), CRYPTO_SUCCESS);
    EXPECT_EQ(back, "other");
}

TEST(HostKey, HostBytesRepeatEverySixteen)
{
    auto key = std::unique_ptr<CCryptoKey>(theCryptoFactory().NewKey(CRYPTO_KEY_3DES));
    ASSERT_EQ(LoadTestKey(*key), CRYPTO_SUCCESS);
    unsigned char out[21];
    std::memset(out, 0xEE, sizeof out);
    // 20 bytes need one full digest and 4 bytes of its repeat. The 21st byte keeps its 0xEE to
    // show that nothing is written past the requested length.
    ASSERT_EQ(GetHostBytes(theCryptoFactory(), *key, out, 20), CRYPTO_SUCCESS);
    const Bytes expected = ExpectedHostBytes();
    EXPECT_EQ(Bytes(out, out + 16), expected);
    EXPECT_EQ(Bytes(out + 16, out + 20), Bytes(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(out[20], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    // A length of zero succeeds and writes nothing.
    ASSERT_EQ(GetHostBytes(theCryptoFactory(), *key, out, 0), CRYPTO_SUCCESS);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(HostKey, MalformedTextsAreRefused)
{
    // Seven bytes encrypt and decrypt correctly, but are one short of the 8-byte salt, so the text
    // is refused as a bad argument and not as a cipher failure.
    const Bytes shortPlain = {1, 2, 3, 4, 5, 6, 7};
    Bytes corrupted = Des3Cbc(true, HostIv(), Bytes(16, 'z'));
    // 16 bytes of 'z' encrypt to 24, the last block being all padding. Changing a byte of that
    // block garbles it on decryption, so the padding check fails.
    corrupted.back() ^= 0x55;
    struct Case {
        std::string text;
        CryptoError_t result;
    };
    // Faults in the tag, the base64 or the salt length give a bad argument, while data that
    // decodes but fails to decrypt gives a toolkit error.
    const Case cases[] = {
        {"", CRYPTO_ERR_BAD_ARGUMENT},
        {"{DES3", CRYPTO_ERR_BAD_ARGUMENT},
        {"{des3}AAAAAAAAAAA=", CRYPTO_ERR_BAD_ARGUMENT},
        {"DES3}AAAAAAAAAAA=", CRYPTO_ERR_BAD_ARGUMENT},
        {"{RC2}AAAAAAAAAAA=", CRYPTO_ERR_BAD_ARGUMENT},
        {"{DES3}!!!!", CRYPTO_ERR_BAD_ARGUMENT},
        {"{DES3}QQ", CRYPTO_ERR_BAD_ARGUMENT},
        {Tagged(Des3Cbc(true, HostIv(), shortPlain)), CRYPTO_ERR_BAD_ARGUMENT},
        {Tagged(corrupted), CRYPTO_ERR_TOOLKIT_CALL},
        {"{DES3}AAAAAAAAAAA=", CRYPTO_ERR_TOOLKIT_CALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string secret;
        EXPECT_EQ(Decrypt(c.text, &secret), c.result);
    }
    std::string secret;
    char out[8];
    EXPECT_EQ(VqHostKeyDecryptWith(theCryptoFactory(), LoadTestKey, nullptr, out, sizeof out),
              CRYPTO_ERR_BAD_ARGUMENT);
    // 12 characters decode to 9 bytes, yet 11 bytes of room are refused, so the check asks for
    // more than the decoded length and a terminator. It also comes ahead of any complaint that 9
    // bytes are not whole blocks.
    EXPECT_EQ(Decrypt("{DES3}" + std::string(12, 'A'), &secret, 11), CRYPTO_ERR_BUFFER_TOO_SMALL);
}

TEST(HostKey, EncryptionNeedsRoomForTheWholeText)
{
    // A 5-byte secret: 4*(5+16)/3 = 28 is the least accepted size, and the
    // text itself needs 6 + 24 + 1 = 31.
    std::string text;
    EXPECT_EQ(Encrypt("12345", &text, 27), CRYPTO_ERR_BUFFER_TOO_SMALL);
    // 28 to 30 bytes pass the first size check but cannot hold the finished text, so the error
    // changes. Encrypt also confirms that the buffer is cleared on this later failure.
    EXPECT_EQ(Encrypt("12345", &text, 28), CRYPTO_ERR_TOOLKIT_CALL);
    EXPECT_EQ(Encrypt("12345", &text, 30), CRYPTO_ERR_TOOLKIT_CALL);
    ASSERT_EQ(Encrypt("12345", &text, 31), CRYPTO_SUCCESS);
    // Salt and secret are 13 bytes, padded to 16, which is 24 in base64. With the tag that makes
    // 30, the terminator not counted.
    EXPECT_EQ(text.size(), 30u);
    char out[64];
    EXPECT_EQ(VqHostKeyEncryptWith(theCryptoFactory(), LoadTestKey, nullptr, out, sizeof out),
              CRYPTO_ERR_BAD_ARGUMENT);
}
