#ifndef VQ_HANDSHAKE_COMMON_H
#define VQ_HANDSHAKE_COMMON_H

#include <stdint.h>

class CRC2CryptoProviderTLI;

/* What both sides of the handshake compute and the layout they share. */
namespace vqhs {

enum {
    Marker = 4,        /* byte 16 of the hello, byte 0 of the reply */
    FormLegacy = 5,
    FormAes = 6,
    FormMask = 0x0F,
    FormAsks56 = 0x80, /* hello byte 17: the agent asks for 56-bit keys */
    ReplyRc2 = 0x40,   /* reply flags, legacy form: RC2 rather than RC4 */
    Reply56 = 0x80,    /* reply flags: 56-bit session keys */

    RandomSize = 16,   /* CR and SR */
    NonceSize = 8,
    ChallengeSize = 8,
    HelloMacSize = 16,
    HelloNameOffset = 19,
    HelloFixedSize = 27,       /* the hello without name and MAC */
    HelloBufferSize = 1024,
    ReplyHeaderSize = 18,
    ReplyMaxSize = 1020,
    KeyMaterialMaxSize = 1024,
    ConfirmationSize = 40,
    ConfirmationChallengeOffset = 32,
    ConfirmationVersionOffset = 4,
    SeedSize = 32,
    MaxSecretLength = 256,
    MaxNameLength = 255,

    LegacyKeyBlockSize = 48,   /* legacy P: key block, IV or MAC secret, SC, echo, L */
    LegacyIvSize = 8,
    LegacyFixedSize = 76,
    AesBlobsSize = 85,         /* AES P: 0, keyBlob (bytes 1-34), ivBlob (35-84) */
    AesFixedSize = 105,
    AesKeyBlobOffset = 1,
    AesIvBlobOffset = 35,
    LegacyKeyBits = 128,       /* effective RC2 bits of the legacy key protection */
    OldFormKeyBits = 112       /* the same for hellos of forms 2 and 3 */
};

/* A bounds-checked reader over received bytes: every take either yields the
   whole item or fails and leaves the cursor where it was. */
class Cursor {
public:
    Cursor(const unsigned char* data, int length) : m_data(data), m_length(length), m_at(0) {}

    const unsigned char* Take(int n)
    {
        if (n < 0 || n > m_length - m_at)
            return nullptr;
        const unsigned char* p = m_data + m_at;
        m_at += n;
        return p;
    }
    bool TakeByte(unsigned char& value)
    {
        const unsigned char* p = Take(1);
        if (p != nullptr)
            value = *p;
        return p != nullptr;
    }
    bool TakeBE32(uint32_t& value);
    int Remaining() const { return m_length - m_at; }

private:
    const unsigned char* m_data;
    int m_length;
    int m_at;
};

/* The secret's length as the handshake uses it: up to its terminator, at
   most 256 bytes. */
int SecretLength(const char* secret);

/* The name lower-cased ("A"-"Z" only, other bytes kept) into out. */
void LowerName(const unsigned char* name, int n, unsigned char* out);

/* Legacy proof: MD5 over the secret followed by the name. 0, or a digest
   failure code. */
int LegacyHelloDigest(const char* secret, int secretLength, const unsigned char* name, int n,
                      unsigned char* digest);

/* AES proof: HMAC-SHA256 over the covered hello bytes, keyed with the
   SHA-256 digest of the secret folded to 16 bytes and given as 16 key bits
   (so 2 key bytes: peers compute it that way), folded to 16 bytes. 0, or a
   negative code. */
int HelloMac(const char* secret, int secretLength, const unsigned char* hello, int covered,
             unsigned char* mac);

/* The cipher that protects legacy key material: RC2-CBC with the key
   SHA-1(secret || SR) in a zeroed 24-byte key, IV = SR bytes 8-15. Null on
   failure. */
CRC2CryptoProviderTLI* NewLegacyKeyCipher(const char* secret, int secretLength,
                                          const unsigned char* sr, int effectiveBits);

/* The key-encryption key of AES key material: key derivation label 13 of
   the secret with the context items CR and SR, 16 bytes. 0, or a negative
   code. */
int AesKeyEncryptionKey(const char* secret, int secretLength, const unsigned char* cr,
                        const unsigned char* sr, unsigned char* kek);

/* The server challenge as the confirmation returns it: bytes 0, 2, 4 and 6
   XORed with the handshake mask. */
void MaskChallenge(const unsigned char* challenge, unsigned char* out);

} // namespace vqhs

#endif
