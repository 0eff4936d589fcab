#include "AesCryptoProviderString.h"

#include <climits>
#include <cstring>

#include "LumiqPrep.h"
#include "VqBase64.h"
#include "VqConstantTimeEqual.h"
#include "VqDigest.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {

constexpr int kIvSize = 16;
constexpr int kAesKeySize = 16;
constexpr int kBlockSize = 16;
constexpr int kMacSize = 28;  // the leading bytes of HMAC-SHA256 kept in the text
constexpr int kMinTextLen = 24;
constexpr int kMinCipherLen = 32;
constexpr int kResultException = -42;

// Key block offsets.
constexpr int kRecordIv = 0;
constexpr int kRecordKey = 16;
constexpr int kRecordMacKey = 32;

}  // namespace

CAesCryptoProviderString::CAesCryptoProviderString()
    : m_key(nullptr), m_iv(), m_macKey(nullptr), m_macKeyLen(0)
{
}

CAesCryptoProviderString::CAesCryptoProviderString(CryptoProvider_Session_t& record)
    : CAesCryptoProviderString()
{
    (void)Init(record.key + kRecordIv, record.key + kRecordKey, kAesKeySize,
               record.key + kRecordMacKey, kAesKeySize);
}

CAesCryptoProviderString::~CAesCryptoProviderString()
{
    VqSecureZero(m_iv, sizeof m_iv);
    (void)Vq_LumiqPrep();
    VqReleaseKey(m_key);
    releaseMacKey();
}

void CAesCryptoProviderString::releaseMacKey()
{
    VqSecureZero(m_macKey, static_cast<std::size_t>(m_macKeyLen > 0 ? m_macKeyLen : 0));
    delete[] m_macKey;
    m_macKey = nullptr;
    m_macKeyLen = 0;
}

int CAesCryptoProviderString::Init(const unsigned char* iv, const unsigned char* key, int keyLen,
                                   const unsigned char* macKey, int macLen)
{
    (void)macKey;  // the MAC copy comes from the AES key; peers rely on it
    // The MAC copy is read from the key, so it may not be longer than it.
    if (iv == nullptr || key == nullptr || keyLen < kAesKeySize || macLen > keyLen)
        return -1;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;
    try {
        std::memcpy(m_iv, iv, sizeof m_iv);
        releaseMacKey();
        if (macLen > 0) {
            m_macKey = new unsigned char[static_cast<std::size_t>(macLen)];
            std::memcpy(m_macKey, key, static_cast<std::size_t>(macLen));
            m_macKeyLen = macLen;
        }
        VqReleaseKey(m_key);
        return VqImportAes128Key(key, &m_key);
    } catch (...) {
        return kResultException;
    }
}

int CAesCryptoProviderString::GetLength(int n)
{
    // The MAC and the data, filled up to whole blocks (a full block of fill
    // when they end on a boundary).
    const long long cipherLen =
        n <= 0 ? 2 * kBlockSize
               : kBlockSize * ((static_cast<long long>(n) + kMacSize) / kBlockSize) + kBlockSize;
    return cipherLen > INT_MAX - 2 ? -1 : ascii_encode_get_size(static_cast<int>(cipherLen));
}

int CAesCryptoProviderString::Encrypt(const unsigned char* data, int n, char* text)
{
    if (text == nullptr)
        return -1;
    text[0] = 0;
    if (data == nullptr || n < 0 || m_key == nullptr)
        return -1;
    const int textSize = GetLength(n);
    if (textSize < 0)
        return -1;

    // The MAC key's byte length goes in as a length in bits (see the class).
    unsigned char mac[VQ_SHA256_DIGEST_SIZE];
    if (SHA256MakeHmac(reinterpret_cast<const char*>(m_macKey), m_macKeyLen, data, n,
                       reinterpret_cast<char*>(mac)) != 0) {
        VqSecureZero(mac, sizeof mac);
        return -1;
    }
    if (Vq_LumiqPrep() < 0) {
        VqSecureZero(mac, sizeof mac);
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;
    }

    VqSecretBuffer cipher(static_cast<std::size_t>(n) + kMacSize + kBlockSize);
    if (!cipher.ok()) {
        VqSecureZero(mac, sizeof mac);
        return -1;
    }
    const VqCipherPiece pieces[] = {{mac, kMacSize}, {data, n}};
    int written = 0;
    const int rc = VqCbcEncrypt(m_key, m_iv, kIvSize, pieces, 2, cipher.data(), cipher.size(),
                                &written);
    VqSecureZero(mac, sizeof mac);
    if (rc != 0)
        return rc;
    const int len = ascii_encode(cipher.data(), written, text, textSize);
    if (len <= 0) {
        text[0] = 0;
        return -1;
    }
    return len + 1;
}

int CAesCryptoProviderString::Decrypt(const char* text, char* out)
{
    if (out == nullptr)
        return -1;
    out[0] = 0;
    if (text == nullptr || m_key == nullptr)
        return -1;
    const std::size_t textLen = std::strlen(text);
    if (textLen < static_cast<std::size_t>(kMinTextLen))
        return -2;
    if (textLen > static_cast<std::size_t>(INT_MAX))
        return -5;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    VqSecretBuffer decoded(textLen);
    if (!decoded.ok())
        return -5;
    const int decodedLen = ascii_decode(text, decoded.data(), decoded.size());
    if (decodedLen < kMinCipherLen)
        return -5;

    VqSecretBuffer plain(static_cast<std::size_t>(decodedLen));
    if (!plain.ok())
        return -11;
    int plainLen = 0;
    bool contextFailed = false;
    if (VqCbcDecrypt(m_key, m_iv, kIvSize, decoded.data(), decodedLen, plain.data(), plain.size(),
                     &plainLen, &contextFailed) != 0)
        return contextFailed ? -9 : -11;
    if (plainLen < kMacSize)
        return -11;

    const int dataLen = plainLen - kMacSize;
    unsigned char mac[VQ_SHA256_DIGEST_SIZE];
    if (SHA256MakeHmac(reinterpret_cast<const char*>(m_macKey), m_macKeyLen,
                       plain.data() + kMacSize, dataLen, reinterpret_cast<char*>(mac)) != 0) {
        VqSecureZero(mac, sizeof mac);
        return -13;
    }
    const bool match = VqConstantTimeEqual(mac, plain.data(), kMacSize);
    VqSecureZero(mac, sizeof mac);
    if (!match)
        return -15;
    std::memcpy(out, plain.data() + kMacSize, static_cast<std::size_t>(dataLen));
    out[dataLen] = 0;
    return dataLen;
}
