/*
 * Computes the values both ends of the handshake must agree on: the proofs carried in a hello, the
 * cipher or key that protects key material, and the masked challenge. Secrets come in as a pointer
 * and a length, normally the one SecretLength gives, and are joined with the name or SR on the
 * stack before hashing. Those joined copies and the derived keys held here are wiped before each
 * function returns.
 */
#include "VqHandshakeCommon.h"

#include <cstring>
#include <new>

#include "CryptoProviderSession.h"
#include "RC2CryptoProviderTLI.h"
#include "VqBigEndian.h"
#include "VqDigest.h"
#include "VqHandshakeMask.h"
#include "VqKeyDerive.h"
#include "VqSecureZero.h"

namespace vqhs {

bool Cursor::TakeBE32(uint32_t& value)
{
    // On a short buffer value keeps its old contents, since it is assigned only after four bytes
    // were taken.
    const unsigned char* p = Take(4);
    if (p == nullptr)
        return false;
    value = VqGetBigEndian(p, 4);
    return true;
}

int SecretLength(const char* secret)
{
    // A secret that fills all 256 bytes without a terminator gives 256, and null gives 0.
    return secret == nullptr ? 0 : static_cast<int>(strnlen(secret, MaxSecretLength));
}

void LowerName(const unsigned char* name, int n, unsigned char* out)
{
    // Works on byte values, not the locale: "A" is 65 and becomes 97, while bytes from 128 up stay
    // as they are.
    for (int i = 0; i < n; ++i)
        out[i] = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<unsigned char>(name[i] + 32) : name[i];
}

int LegacyHelloDigest(const char* secret, int secretLength, const unsigned char* name, int n,
                      unsigned char* digest)
{
    // These limits keep both copies inside joined, which holds at most 256 + 255 = 511 bytes.
    if (secretLength < 0 || secretLength > MaxSecretLength || n < 0 || n > MaxNameLength)
        return -1;
    unsigned char joined[MaxSecretLength + MaxNameLength];
    std::memcpy(joined, secret, static_cast<size_t>(secretLength));
    std::memcpy(joined + secretLength, name, static_cast<size_t>(n));
    int rc = MD5MakeDigest(joined, secretLength + n, digest);
    VqSecureZero(joined, sizeof joined);
    return rc;
}

int HelloMac(const char* secret, int secretLength, const unsigned char* hello, int covered,
             unsigned char* mac)
{
    unsigned char digest[VQ_SHA256_DIGEST_SIZE];
    unsigned char key[HelloMacSize];
    unsigned char full[VQ_SHA256_DIGEST_SIZE];
    int rc = SHA256MakeDigest(secret, secretLength, digest);
    if (rc == 0) {
        // Folding XORs byte i with byte i + 16, so bytes 0 and 16 of the digest give key byte 0.
        for (int i = 0; i < HelloMacSize; ++i)
            key[i] = static_cast<unsigned char>(digest[i] ^ digest[i + HelloMacSize]);
        rc = SHA256MakeHmac(reinterpret_cast<const char*>(key), 16, hello, covered,
                            reinterpret_cast<char*>(full));
    }
    // mac is written only on success; on failure the caller's buffer is unchanged.
    if (rc == 0)
        for (int i = 0; i < HelloMacSize; ++i)
            mac[i] = static_cast<unsigned char>(full[i] ^ full[i + HelloMacSize]);
    VqSecureZero(digest, sizeof digest);
    VqSecureZero(key, sizeof key);
    VqSecureZero(full, sizeof full);
    return rc;
}

CRC2CryptoProviderTLI* NewLegacyKeyCipher(const char* secret, int secretLength,
                                          const unsigned char* sr, int effectiveBits)
{
    if (secretLength < 0 || secretLength > MaxSecretLength)
        return nullptr;
    unsigned char joined[MaxSecretLength + RandomSize];
    std::memcpy(joined, secret, static_cast<size_t>(secretLength));
    std::memcpy(joined + secretLength, sr, RandomSize);
    // SHA-1 fills only the first 20 key bytes. Clearing the block first keeps the rest the same on
    // both sides.
    CryptoProvider_Session_t block;
    std::memset(&block, 0, sizeof block);
    CRC2CryptoProviderTLI* cipher = nullptr;
    int rc = SHA1MakeDigest(joined, secretLength + RandomSize, reinterpret_cast<char*>(block.key));
    VqSecureZero(joined, sizeof joined);
    if (rc == 0) {
        unsigned char iv[LegacyIvSize];
        std::memcpy(iv, sr + 8, sizeof iv);
        // The caller owns the returned cipher and must delete it.
        cipher = new (std::nothrow) CRC2CryptoProviderTLI(block, iv, effectiveBits, 0);
    }
    VqSecureZero(&block, sizeof block);
    return cipher;
}

int AesKeyEncryptionKey(const char* secret, int secretLength, const unsigned char* cr,
                        const unsigned char* sr, unsigned char* kek)
{
    // The order CR, then SR is part of the derivation; swapping them would give another key.
    return Fips140DeriveKey(VQ_KDF_LABEL_HANDSHAKE_KEK, 16, kek,
                            reinterpret_cast<const unsigned char*>(secret),
                            static_cast<uint32_t>(secretLength), cr, RandomSize, sr, RandomSize,
                            nullptr, 0);
}

void MaskChallenge(const unsigned char* challenge, unsigned char* out)
{
    // XOR undoes itself, so applying this twice restores the challenge.
    for (int i = 0; i < ChallengeSize; ++i)
        out[i] = (i % 2 == 0) ? static_cast<unsigned char>(challenge[i] ^ VQ_HANDSHAKE_MASK)
                              : challenge[i];
}

} // namespace vqhs
