/*
 * Protects session records with RC4 and a SHA-1 based MAC that is sent encrypted ahead of the
 * data. SetSessionKey splits the key blob into one key per direction and opens a long-lived
 * context for each. The key streams run on from record to record, so the receiver must decrypt
 * records in the order they were encrypted, each exactly once.
 */
#include "RC4CryptoProviderTLI.h"

#include <cstring>

#include "LumiqPrep.h"
#include "SessionCipherStream.h"
#include "VqConstantTimeEqual.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {

const int kVersion = LUMIQEX_INTERFACE_VERSION;

/* Bytes of each key half: all 24 for long keys, else keyBits/8 (at least 1). */
int KeyLengthFor(int keyBits)
{
    // The result never passes 24, since the largest count below the limit gives 199 / 8 = 24. A
    // keyBits of 128 gives 16 and 40 gives 5.
    if (keyBits >= 200)
        return CRC4CryptoProviderTLI::KeyBlockHalf;
    if (keyBits < 8)
        return 1;
    return keyBits / 8;
}

} // namespace

CRC4CryptoProviderTLI::CRC4CryptoProviderTLI() : key2(nullptr), macSecret() {}

CRC4CryptoProviderTLI::~CRC4CryptoProviderTLI()
{
    VqReleaseKey(key2);
    VqSecureZero(macSecret, sizeof macSecret);
}

// ivBlob carries the MAC secret here, as RC4 takes no iv. keyBlob holds two halves, the second
// starting at KeyBlockHalf whatever the key length, so short keys leave unused bytes between them.
int CRC4CryptoProviderTLI::SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob,
                                         int keyBits, int isInitiator)
{
    Vq_LumiqPrep();
    // The contexts were opened over the keys, so they are released before them.
    ReleaseContexts();
    VqReleaseKey(key);
    VqReleaseKey(key2);
    if (keyBlob == nullptr || ivBlob == nullptr) {
        ready = 0;
        return -1;
    }
    std::memcpy(macSecret, ivBlob, sizeof macSecret);
    const int keyLength = KeyLengthFor(keyBits);
    if (VqImportRc4Key(keyBlob, keyLength, &key) == 0 &&
        VqImportRc4Key(keyBlob + KeyBlockHalf, keyLength, &key2) == 0) {
        // The initiator encrypts with the first key and the other side decrypts with it, so both
        // ends pass the same blob but opposite isInitiator values.
        const bool initiator = isInitiator != 0;
        encryptContext = VqOpenStreamContext(true, initiator ? key : key2, LUMIQEX_MODE_RC4,
                                             nullptr, 0, false);
        decryptContext = VqOpenStreamContext(false, initiator ? key2 : key, LUMIQEX_MODE_RC4,
                                             nullptr, 0, false);
    }
    // Ready even after a failure: every record then comes out empty.
    ready = 1;
    return encryptContext != nullptr && decryptContext != nullptr ? 0 : -1;
}

// Digests the secret followed by the data; an empty record is digested from the secret alone.
// Returns 0, or the toolkit's negative code.
int CRC4CryptoProviderTLI::calculateMac(const unsigned char* data, int length, unsigned char* out)
{
    Vq_LumiqPrep(); // callers may hash before any record went through
    lumiqex_digest_ctx* ctx = nullptr;
    int rc = lumiqex_digest_init(kVersion, LUMIQEX_ALG_SHA1, &ctx);
    if (rc >= 0)
        rc = lumiqex_digest_update(kVersion, ctx, macSecret, MacSecretSize);
    if (rc >= 0 && length > 0)
        rc = lumiqex_digest_update(kVersion, ctx, data, length);
    if (rc >= 0)
        rc = lumiqex_digest_final(kVersion, ctx, out, MacSize);
    // Released after success and failure alike; only a failed init can leave nothing to release.
    if (ctx != nullptr)
        lumiqex_digest_release(kVersion, ctx);
    if (rc < 0) {
        lumiqex_error_clear(kVersion);
        return rc;
    }
    return 0;
}

int CRC4CryptoProviderTLI::Encrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    length = 0;
    if (!ready || n < 0 || n > MaxPlaintext || out == nullptr || (n > 0 && in == nullptr))
        return 0;
    unsigned char mac[MacSize];
    // The MAC is written to out before in is encrypted, so out must not start at in: the first
    // bytes of the data would be overwritten. A missing context needs no test, because
    // VqStreamUpdate answers -1 for it.
    bool ok = calculateMac(in, n, mac) == 0 &&
              VqStreamUpdate(encryptContext, mac, MacSize, out, MacSize) == MacSize &&
              (n == 0 || VqStreamUpdate(encryptContext, in, n, out + MacSize, n) == n);
    VqSecureZero(mac, sizeof mac);
    if (!ok)
        return 0;
    length = n + MacSize;
    return length;
}

// Undoes Encrypt in the same order, MAC first, to stay in step with the key stream. A record
// holding only a valid MAC is an empty one and returns 0, just as a refused record does.
int CRC4CryptoProviderTLI::Decrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    length = 0;
    if (!ready || n < MacSize || in == nullptr || out == nullptr)
        return 0;
    const int plainLength = n - MacSize;
    unsigned char received[MacSize];
    unsigned char expected[MacSize];
    // The plaintext is decrypted straight into out because the MAC is computed over it; that is
    // why a failure has to wipe out.
    bool ok = VqStreamUpdate(decryptContext, in, MacSize, received, MacSize) == MacSize &&
              (plainLength == 0 ||
               VqStreamUpdate(decryptContext, in + MacSize, plainLength, out, plainLength) ==
                   plainLength) &&
              calculateMac(out, plainLength, expected) == 0 &&
              VqConstantTimeEqual(received, expected, MacSize);
    VqSecureZero(received, sizeof received);
    VqSecureZero(expected, sizeof expected);
    if (!ok) {
        // Plaintext that failed authentication is not handed on.
        VqSecureZero(out, static_cast<size_t>(plainLength));
        return 0;
    }
    length = plainLength;
    return length;
}

int CRC4CryptoProviderTLI::EncryptionResultSize(int n)
{
    return RecordSizeWithOverhead(n, MacSize);
}
