#include "AesCryptoProviderTLI.h"

#include <cstring>

#include "LumiqPrep.h"
#include "SessionCipherStream.h"
#include "VqConstantTimeEqual.h"
#include "VqDigest.h"
#include "VqHandshakeMask.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {

const int kAesKeySize = 16;
const int kMacKeyBits = 256;
// MAC and a whole pad block: the most a record adds to its plaintext.
const int kRecordOverhead = CAesCryptoProviderTLI::MacSize + CAesCryptoProviderTLI::BlockSize;

/* Bytes of a key field to use: the field's length, cut to keyBits/8 for
   short keys, and never more than an AES-128 key. */
int UsableKeyLength(int fieldLength, int keyBits)
{
    int n = fieldLength;
    if (keyBits > 8 && keyBits / 8 < n)
        n = keyBits / 8;
    return n < kAesKeySize ? n : kAesKeySize;
}

/* Imports a key field (zero-filled up to 16 bytes) as an AES-128 key. */
lumiqex_key* ImportKeyField(const unsigned char* field, int fieldLength, int keyBits)
{
    unsigned char raw[kAesKeySize] = {};
    std::memcpy(raw, field, static_cast<size_t>(UsableKeyLength(fieldLength, keyBits)));
    lumiqex_key* key = nullptr;
    if (VqImportAes128Key(raw, &key) < 0)
        key = nullptr;
    VqSecureZero(raw, sizeof raw);
    return key;
}

/* Copies a length-prefixed field into out (size bytes): a longer field is
   cut, a shorter one zero-filled. Returns the field's length byte. */
int ReadPrefixedField(const unsigned char* field, unsigned char* out, int size)
{
    int length = field[0];
    std::memset(out, 0, static_cast<size_t>(size));
    std::memcpy(out, field + 1, static_cast<size_t>(length < size ? length : size));
    return length;
}

} // namespace

CAesCryptoProviderTLI::CAesCryptoProviderTLI() : macKey() {}

CAesCryptoProviderTLI::~CAesCryptoProviderTLI() { VqSecureZero(macKey, sizeof macKey); }

int CAesCryptoProviderTLI::SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob,
                                         int keyBits, int isInitiator)
{
    Vq_LumiqPrep();
    ready = 0;
    ReleaseContexts();
    if (keyBlob == nullptr || ivBlob == nullptr)
        return -1;

    unsigned char iv[BlockSize];
    unsigned char maskedIv[BlockSize];
    int ivLength = ReadPrefixedField(ivBlob, iv, BlockSize);
    for (int i = 0; i < BlockSize; ++i)
        maskedIv[i] = static_cast<unsigned char>(iv[i] ^ VQ_HANDSHAKE_MASK);
    ReadPrefixedField(ivBlob + 1 + ivLength, macKey, MacSize);

    const int lengthA = keyBlob[0];
    const unsigned char* fieldB = keyBlob + 1 + lengthA;
    const int lengthB = lengthA == 0 ? 0 : fieldB[0];
    lumiqex_key* keyA = lengthA == 0 ? nullptr : ImportKeyField(keyBlob + 1, lengthA, keyBits);
    lumiqex_key* keyB = lengthB == 0 ? nullptr : ImportKeyField(fieldB + 1, lengthB, keyBits);

    if (keyA != nullptr && keyB != nullptr) {
        // Agent to server always runs on key A and the IV, server to agent on
        // key B and the masked IV.
        const bool initiator = isInitiator != 0;
        encryptContext = VqOpenStreamContext(true, initiator ? keyA : keyB,
                                             LUMIQEX_MODE_AES_CONNECTION,
                                             initiator ? iv : maskedIv, BlockSize, true);
        decryptContext = VqOpenStreamContext(false, initiator ? keyB : keyA,
                                             LUMIQEX_MODE_AES_CONNECTION,
                                             initiator ? maskedIv : iv, BlockSize, true);
        if (encryptContext != nullptr && decryptContext != nullptr)
            ready = 1;
        else
            ReleaseContexts();
    }
    VqReleaseKey(keyA);
    VqReleaseKey(keyB);
    VqSecureZero(iv, sizeof iv);
    VqSecureZero(maskedIv, sizeof maskedIv);
    return ready ? 0 : -1;
}

int CAesCryptoProviderTLI::Encrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    length = 0;
    if (!ready || n < 0 || n > MaxPlaintext || out == nullptr || (n > 0 && in == nullptr))
        return 0;

    const int pad = BlockSize - ((n + MacSize) % BlockSize);
    const int expected = n + MacSize + pad;
    unsigned char mac[MacSize];
    unsigned char padBlock[BlockSize] = {};
    padBlock[0] = static_cast<unsigned char>(pad);
    static const unsigned char kNoData = 0;
    if (SHA256MakeHmac(reinterpret_cast<const char*>(macKey), kMacKeyBits, n > 0 ? in : &kNoData, n,
                       reinterpret_cast<char*>(mac)) != 0)
        return 0;

    // Three updates, no copy into one buffer: the context holds back the
    // partial pad block until the plaintext completes it.
    int produced = VqStreamUpdate(encryptContext, mac, MacSize, out, expected);
    VqSecureZero(mac, sizeof mac);
    int step = produced < 0 ? -1
                            : VqStreamUpdate(encryptContext, padBlock, pad, out + produced,
                                             expected - produced);
    if (step >= 0) {
        produced += step;
        step = n == 0 ? 0
                      : VqStreamUpdate(encryptContext, in, n, out + produced, expected - produced);
    }
    if (step < 0 || produced + step != expected)
        return 0;
    length = expected;
    return length;
}

int CAesCryptoProviderTLI::Decrypt(unsigned char* in, int& length, unsigned char* out)
{
    Vq_LumiqPrep();
    const int n = length;
    length = 0;
    // A record of partial blocks is refused before it reaches the chain, so
    // it cannot leave bytes behind in the context.
    if (!ready || n <= MacSize || n % BlockSize != 0 || in == nullptr || out == nullptr)
        return 0;

    VqSecretBuffer record(static_cast<size_t>(n));
    if (!record.ok() || VqStreamUpdate(decryptContext, in, n, record.data(), n) != n)
        return 0;

    const int pad = record.data()[MacSize];
    if (pad < 1 || pad > BlockSize)
        return 0;
    const int plainLength = n - MacSize - pad;
    const unsigned char* plain = record.data() + MacSize + pad;
    unsigned char mac[MacSize];
    bool authentic = SHA256MakeHmac(reinterpret_cast<const char*>(macKey), kMacKeyBits, plain,
                                    plainLength, reinterpret_cast<char*>(mac)) == 0 &&
                     VqConstantTimeEqual(mac, record.data(), MacSize);
    VqSecureZero(mac, sizeof mac);
    if (!authentic)
        return 0;
    std::memcpy(out, plain, static_cast<size_t>(plainLength));
    length = plainLength;
    return length;
}

int CAesCryptoProviderTLI::EncryptionResultSize(int n)
{
    return RecordSizeWithOverhead(n, kRecordOverhead);
}
