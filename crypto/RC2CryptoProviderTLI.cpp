/*
 * Encrypts and decrypts session records with RC2 in CBC mode. SetSessionKey must run first,
 * directly or through the second constructor; it imports the key and stores the iv that both
 * directions then use. In both directions length is the input size on entry and the result size on
 * return, and 0 means that nothing was produced.
 */
#include "RC2CryptoProviderTLI.h"

#include <cstring>

#include "LumiqPrep.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {
const int kBlockSize = 8;
}

CRC2CryptoProviderTLI::CRC2CryptoProviderTLI() : iv() {}

CRC2CryptoProviderTLI::CRC2CryptoProviderTLI(CryptoProvider_Session_t& block, unsigned char* ivBytes,
                                             int keyBits, int)
    : iv()
{
    // The result is dropped here; after a failed keying, Encrypt and Decrypt return 0.
    SetSessionKey(block.key, ivBytes, keyBits, 0);
}

CRC2CryptoProviderTLI::~CRC2CryptoProviderTLI() { VqSecureZero(iv, sizeof iv); }

int CRC2CryptoProviderTLI::SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob,
                                         int keyBits, int)
{
    Vq_LumiqPrep();
    // The previous key goes first, so an object can be keyed again without leaking it.
    VqReleaseKey(key);
    if (keyBlob == nullptr || ivBlob == nullptr) {
        ready = 0;
        return -1;
    }
    std::memcpy(iv, ivBlob, sizeof iv);
    // Ready even when the import fails: every record then comes out empty.
    ready = 1;
    return VqImportRc2Key(keyBlob, KeySize, keyBits, &key) < 0 ? -1 : 0;
}

int CRC2CryptoProviderTLI::Encrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    // Cleared before the checks, so every early return reports an empty result.
    length = 0;
    const int size = EncryptionResultSize(n);
    if (!ready || key == nullptr || n < 0 || size < 0 || out == nullptr || (n > 0 && in == nullptr))
        return 0;
    VqCipherPiece piece = {in, n};
    int written = 0;
    // The caller's buffer must hold EncryptionResultSize(n) bytes, since that is the room
    // announced to the cipher.
    if (VqCbcEncrypt(key, iv, IvSize, &piece, 1, out, size, &written) < 0)
        return 0;
    length = written;
    return length;
}

int CRC2CryptoProviderTLI::Decrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    length = 0;
    if (!ready || key == nullptr || n <= 0 || in == nullptr || out == nullptr)
        return 0;
    // Room for a whole extra block, whatever the toolkit writes before it
    // checks the fill; only the plaintext reaches out.
    VqSecretBuffer plain(static_cast<size_t>(n) + kBlockSize);
    int written = 0;
    // The written > n test keeps the copy within the input's size, so n bytes are enough for out.
    if (!plain.ok() ||
        VqCbcDecrypt(key, iv, IvSize, in, n, plain.data(), plain.size(), &written) < 0 ||
        written > n)
        return 0;
    std::memcpy(out, plain.data(), static_cast<size_t>(written));
    length = written;
    return length;
}

int CRC2CryptoProviderTLI::EncryptionResultSize(int n)
{
    return RecordSizeWithOverhead(n, kBlockSize);
}
