/*
 * Derives the host bytes: a fixed text is encrypted with 3DES under the host key, and the MD5
 * digest of the ciphertext is kept for the life of the process. The first successful GetHostBytes
 * call does this work under a mutex; later calls copy the kept bytes and ignore the factory and
 * key they are given.
 */
#include <cstring>
#include <memory>
#include <mutex>

#include "VqDigest.h"
#include "VqHostKeyCore.h"
#include "VqSecureZero.h"

namespace {

// The fixed text and IV whose encryption under the host key yields the
// host bytes; every agent sharing "{DES3}" texts must use the same.
const char kHostText[] = "Vorl qeb mizzat dunk oprax fyle geth wunob trask plimmo yarv cedu";
const char kHostIv[] = "qmzrtkwp";
constexpr std::size_t kHostTextLength = sizeof kHostText - 1;
// Leaves room for the padding the cipher adds to the text.
constexpr std::size_t kCipherRoom = kHostTextLength + 16;

struct HostBytes {
    std::mutex lock;
    bool set = false;
    unsigned char bytes[VQ_HOST_BYTES_SIZE] = {};
    ~HostBytes() { VqSecureZero(bytes, sizeof bytes); }
};

HostBytes& hostBytes()
{
    static HostBytes kept;
    return kept;
}

CryptoError_t compute(CCryptoFactory& factory, CCryptoKey& hostKey, unsigned char* out)
{
    std::unique_ptr<CCryptoCipher> cipher(factory.NewCipher(CRYPTO_CIPHER_3DES));
    if (!cipher)
        return CRYPTO_ERR_CREATE;
    CryptoError_t rc = cipher->SetKey(&hostKey);
    unsigned char iv[8];
    std::memcpy(iv, kHostIv, sizeof iv);
    DataItem_t ivItem = {iv, sizeof iv};
    if (rc == CRYPTO_SUCCESS)
        rc = cipher->EncryptInit(&ivItem);
    unsigned char text[kHostTextLength];
    std::memcpy(text, kHostText, sizeof text);
    unsigned char encrypted[kCipherRoom] = {};
    DataItem_t in = {text, sizeof text};
    DataItem_t result = {encrypted, sizeof encrypted};
    if (rc == CRYPTO_SUCCESS)
        rc = cipher->Encrypt(&in, &result);
    // The digest covers result.size bytes as Encrypt leaves it, not the whole buffer. out must
    // have room for a full MD5 digest.
    if (rc == CRYPTO_SUCCESS &&
        MD5MakeDigest(encrypted, static_cast<int>(result.size), out) != 0)
        rc = CRYPTO_ERR_TOOLKIT_CALL;
    VqSecureZero(encrypted, sizeof encrypted);
    return rc;
}

}  // namespace

CryptoError_t GetHostBytes(CCryptoFactory& factory, CCryptoKey& hostKey, unsigned char* out, int n)
{
    HostBytes& kept = hostBytes();
    // Held during the computation too, so that simultaneous first callers derive the bytes once.
    // The mutex is not recursive: nothing under compute may call GetHostBytes.
    std::lock_guard<std::mutex> guard(kept.lock);
    if (!kept.set) {
        const CryptoError_t rc = compute(factory, hostKey, kept.bytes);
        if (rc != CRYPTO_SUCCESS) {
            // set stays false, so the next call tries again instead of handing out a partial
            // result.
            VqSecureZero(kept.bytes, sizeof kept.bytes);
            return rc;
        }
        kept.set = true;
    }
    // Requests longer than the kept bytes repeat them from the start: index VQ_HOST_BYTES_SIZE
    // gets byte 0 again. With a null out the call just makes sure the bytes exist.
    for (int i = 0; out != nullptr && i < n; ++i)
        out[i] = kept.bytes[i % VQ_HOST_BYTES_SIZE];
    return CRYPTO_SUCCESS;
}
