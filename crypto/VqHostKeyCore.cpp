/*
 * Turns a secret into "{DES3}" plus Base64 text and back. What gets encrypted is 8 random salt
 * bytes followed by the secret, using 3DES under the host key with the host bytes as IV.
 * HostCipher prepares key and cipher for both directions, getting the key from a loader the caller
 * supplies; VqLoadTokenHostKey is the one for the token. The public With functions wrap encrypt
 * and decrypt so that a failure wipes the output, and the argument checks can also be called ahead
 * of them.
 */
#include "VqHostKeyCore.h"

#include <climits>
#include <cstring>
#include <memory>

#include "VqBase64.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"

namespace {

const char kTag[] = "{DES3}";
constexpr std::size_t kTagLength = sizeof kTag - 1;
const char kHostKeyLabel[] = "DARV:VQ:HostKey";
constexpr int kSaltSize = 8;
constexpr int kIvSize = 8;
constexpr std::size_t kSmallWorkBuffer = 1024;

std::size_t workSize(std::size_t needed)
{
    // A need of 40 bytes gives 1024, one of 3000 gives 3000.
    return needed <= kSmallWorkBuffer ? kSmallWorkBuffer : needed;
}

// A failed call leaves nothing of a partial result in out.
CryptoError_t zeroOutOnFailure(CryptoError_t rc, char* out, int outSize)
{
    // The arguments are tested again because a null out or a bad size may be the very failure
    // being reported.
    if (rc != CRYPTO_SUCCESS && out != nullptr && outSize > 0)
        VqSecureZero(out, static_cast<std::size_t>(outSize));
    return rc;
}

// A fresh 3DES key holding the host key, set on a fresh 3DES cipher that
// is ready to run with the host bytes as IV.
struct HostCipher {
    // Declared before the cipher so that it is destroyed after it: the cipher is given a pointer
    // to this key.
    std::unique_ptr<CCryptoKey> key;
    std::unique_ptr<CCryptoCipher> cipher;

    CryptoError_t open(CCryptoFactory& factory, const VqHostKeyLoader& load, bool encrypting)
    {
        key.reset(factory.NewKey(CRYPTO_KEY_3DES));
        cipher.reset(factory.NewCipher(CRYPTO_CIPHER_3DES));
        if (!key || !cipher)
            return CRYPTO_ERR_CREATE;
        // The key must be loaded before the steps below, since both SetKey and the first
        // GetHostBytes call of the process use it. GetHostBytes encrypts with a cipher of its own,
        // so this one is undisturbed.
        CryptoError_t rc = load(*key);
        if (rc == CRYPTO_SUCCESS)
            rc = cipher->SetKey(key.get());
        unsigned char iv[kIvSize] = {};
        if (rc == CRYPTO_SUCCESS)
            rc = GetHostBytes(factory, *key, iv, kIvSize);
        DataItem_t ivItem = {iv, kIvSize};
        if (rc == CRYPTO_SUCCESS)
            rc = encrypting ? cipher->EncryptInit(&ivItem) : cipher->DecryptInit(&ivItem);
        VqSecureZero(iv, sizeof iv);
        return rc;
    }
};

CryptoError_t encrypt(CCryptoFactory& factory, const VqHostKeyLoader& load, const char* secret,
                      char* out, int outSize)
{
    // Repeated here because VqHostKeyEncryptWith can be called without the check.
    CryptoError_t rc = VqHostKeyCheckEncryptArgs(secret, out, outSize);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    const std::size_t n = std::strlen(secret);
    // Covers the 8 salt bytes and up to one 8-byte block of padding: a 10-byte secret gives 26,
    // while salt and secret take 18 and pad to 24.
    const std::size_t m = n + 16;

    VqSecretBuffer work(workSize(m));
    if (!work.ok())
        return CRYPTO_ERR_CREATE;
    std::unique_ptr<CCryptoRandom> random(factory.NewRandom(CRYPTO_RANDOM_1));
    if (!random)
        return CRYPTO_ERR_CREATE;
    HostCipher host;
    rc = host.open(factory, load, true);
    if (rc != CRYPTO_SUCCESS)
        return rc;

    // The IV stays the same for the whole process, so this random first block is what makes equal
    // secrets give different texts.
    unsigned char salt[kSaltSize] = {};
    DataItem_t saltItem = {salt, kSaltSize};
    rc = random->GetRandomBytes(&saltItem);
    DataItem_t pieces[] = {
        {salt, kSaltSize},
        {reinterpret_cast<unsigned char*>(const_cast<char*>(secret)), static_cast<uint32_t>(n)},
    };
    uint32_t written = 0;
    for (DataItem_t& piece : pieces) {
        if (rc != CRYPTO_SUCCESS)
            break;
        // Each call is offered the space still free and reports in rest.size how much it used,
        // which moves written forward.
        DataItem_t rest = {work.data() + written, static_cast<uint32_t>(work.size()) - written};
        rc = host.cipher->EncryptUpdate(&piece, &rest);
        written += rest.size;
    }
    if (rc == CRYPTO_SUCCESS) {
        DataItem_t rest = {work.data() + written, static_cast<uint32_t>(work.size()) - written};
        // Writes out what the cipher still holds back, including the padding; without it the end
        // of the secret would be missing.
        rc = host.cipher->EncryptFinal(&rest);
        written += rest.size;
    }
    // Placed before the return so that the salt is wiped on failure too.
    VqSecureZero(salt, sizeof salt);
    if (rc != CRYPTO_SUCCESS)
        return rc;

    // The argument check has ensured at least 21 bytes, even for an empty secret, so the 6-byte
    // tag fits. The encoder gets only the room behind it.
    std::memcpy(out, kTag, kTagLength);
    if (ascii_encode(work.data(), static_cast<int>(written), out + kTagLength,
                     outSize - static_cast<int>(kTagLength)) < 0)
        return CRYPTO_ERR_TOOLKIT_CALL;
    return CRYPTO_SUCCESS;
}

CryptoError_t decrypt(CCryptoFactory& factory, const VqHostKeyLoader& load, const char* text,
                      char* out, int outSize)
{
    CryptoError_t rc = VqHostKeyCheckDecryptArgs(text, out, outSize);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    // Valid only because the check above has confirmed that the text starts with the tag.
    const char* body = text + kTagLength;
    const std::size_t length = std::strlen(body);

    // Base64 text is longer than the bytes it stands for, and decryption does not add any, so the
    // body's length is enough for both buffers.
    VqSecretBuffer encrypted(workSize(length));
    VqSecretBuffer plain(workSize(length));
    if (!encrypted.ok() || !plain.ok())
        return CRYPTO_ERR_CREATE;
    const int decoded = ascii_decode(body, encrypted.data(), encrypted.size());
    if (decoded < 0)
        return CRYPTO_ERR_BAD_ARGUMENT;

    HostCipher host;
    rc = host.open(factory, load, false);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    DataItem_t in = {encrypted.data(), static_cast<uint32_t>(decoded)};
    DataItem_t result = {plain.data(), static_cast<uint32_t>(plain.size())};
    rc = host.cipher->Decrypt(&in, &result);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    // Without this test a result of 5 bytes would make the unsigned subtraction below wrap to a
    // huge length.
    if (result.size < static_cast<uint32_t>(kSaltSize))
        return CRYPTO_ERR_BAD_ARGUMENT;
    const std::size_t secretLength = result.size - kSaltSize;
    // An outSize equal to the secret's length is refused too, as the NUL needs a byte of its own.
    if (secretLength >= static_cast<std::size_t>(outSize))
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    std::memcpy(out, plain.data() + kSaltSize, secretLength);
    out[secretLength] = '\0';
    return CRYPTO_SUCCESS;
}

}  // namespace

CryptoError_t VqHostKeyCheckEncryptArgs(const char* secret, char* out, int outSize)
{
    if (secret == nullptr || out == nullptr || outSize <= 0)
        return CRYPTO_ERR_BAD_ARGUMENT;
    // A 10-byte secret gives m = 26, so outSize must be at least 104 / 3 = 34. The product is
    // formed in unsigned long long so it cannot wrap on a 32-bit size_t, and m must fit an int
    // because later lengths are passed as int.
    const std::size_t m = std::strlen(secret) + 16;
    if (static_cast<unsigned long long>(outSize) < 4ull * m / 3 || m > INT_MAX)
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    return CRYPTO_SUCCESS;
}

CryptoError_t VqHostKeyCheckDecryptArgs(const char* text, char* out, int outSize)
{
    if (text == nullptr || out == nullptr || outSize <= 0)
        return CRYPTO_ERR_BAD_ARGUMENT;
    if (std::strncmp(text, kTag, kTagLength) != 0)
        return CRYPTO_ERR_BAD_ARGUMENT;
    // Asks for as much room as the encoded body takes, more than the secret needs: 32 characters
    // demand 32 bytes, though they decode to at most 24, of which 8 are salt.
    if (static_cast<std::size_t>(outSize) < std::strlen(text + kTagLength))
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    return CRYPTO_SUCCESS;
}

CryptoError_t VqLoadTokenHostKey(CCryptoKey& key)
{
    // The token interface takes a writable label: hand it a copy.
    char label[sizeof kHostKeyLabel];
    // The size includes the terminator, so the copy is a complete string.
    std::memcpy(label, kHostKeyLabel, sizeof label);
    return key.LoadTokenKey(label);
}

// load runs once per call, after the arguments have passed and the key and cipher exist; an error
// it returns ends the call and becomes its result.
CryptoError_t VqHostKeyEncryptWith(CCryptoFactory& factory, const VqHostKeyLoader& load,
                                   const char* secret, char* out, int outSize)
{
    return zeroOutOnFailure(encrypt(factory, load, secret, out, outSize), out, outSize);
}

CryptoError_t VqHostKeyDecryptWith(CCryptoFactory& factory, const VqHostKeyLoader& load,
                                   const char* text, char* out, int outSize)
{
    return zeroOutOnFailure(decrypt(factory, load, text, out, outSize), out, outSize);
}
