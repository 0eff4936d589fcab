/*
 * Turns text into RC2-CBC ciphertext written as Base64, and back, under the 24-byte key in the
 * object's session record. A header goes in front of the plaintext before encryption: an 8-byte
 * salt from Encrypt, or an HMAC-SHA1 tag from EncryptAuth. Both writers end in EncryptInt and all
 * readers in DecryptInt, whose auth flag says which header to expect, so a text must be read by
 * the form that matches its writer. No output size is passed in; callers size the buffer with
 * GetLength or AuthGetLength first.
 */
#include "RC2CryptoProviderString.h"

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

constexpr int kRc2KeySize = 24;
constexpr int kRc2EffectiveBits = 128;
constexpr int kRc2IvSize = 8;
constexpr int kRc2BlockSize = 8;
constexpr int kSaltSize = 8;
constexpr int kHmacSize = VQ_SHA1_DIGEST_SIZE;

// 4*floor((n+extra)/3)+1, or -1 when n is negative or the size overflows.
int textSize(int n, int extra)
{
    if (n < 0)
        return -1;
    // Worked out in long long because n + extra may pass INT_MAX; the final 1 is the terminator.
    const long long size = 4LL * ((static_cast<long long>(n) + extra) / 3) + 1;
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

// Both directions start the toolkit and empty out before looking at text,
// so a refused call never leaves an old result behind.
template <typename Char>
bool startCall(const char* text, Char* out)
{
    if (Vq_LumiqPrep() < 0)
        return false;
    if (out == nullptr)
        return false;
    out[0] = 0;
    return text != nullptr;
}

// HMAC-SHA1 of data keyed with all 24 key bytes (192 bits).
bool authTag(const CryptoProvider_Session_t& key, const unsigned char* data, int n,
             unsigned char* tag)
{
    return SHA1MakeHmac(reinterpret_cast<const char*>(key.key), kRc2KeySize * 8,
                        reinterpret_cast<const char*>(data), n,
                        reinterpret_cast<char*>(tag)) == 0;
}

}  // namespace

CRC2CryptoProviderString::CRC2CryptoProviderString(CryptoProvider_Session_t& record)
    : m_key(record), m_saltChain(), m_saltValid(false)
{
    (void)Vq_LumiqPrep();
}

CRC2CryptoProviderString::~CRC2CryptoProviderString()
{
    VqSecureZero(&m_key, sizeof m_key);
    VqSecureZero(m_saltChain, sizeof m_saltChain);
}

int CRC2CryptoProviderString::GetLength(int n)
{
    // The 18 is 8 salt bytes, up to 8 of fill, and 2 to round up to whole groups of three.
    // GetLength(0) is 4 * (18 / 3) + 1 = 25: 16 cipher bytes make 24 characters and a terminator.
    return textSize(n, kSaltSize + 10);
}

int CRC2CryptoProviderString::AuthGetLength(int n)
{
    // The same sum with the 20-byte tag: AuthGetLength(5) is 4 * (35 / 3) + 1 = 45, which fits 32
    // cipher bytes as 44 characters and a terminator.
    return textSize(n, kHmacSize + 10);
}

// The first call keeps the random bytes as they are; each later call replaces the chain with its
// own SHA-1 digest, so an object draws random bytes successfully only once. If the draw fails,
// m_saltValid stays false and the next call tries again. The array must have room for a whole
// digest, though Encrypt uses just its first 8 bytes.
bool CRC2CryptoProviderString::nextSalt()
{
    if (!m_saltValid) {
        // No salt without fresh random bytes: a predictable salt would
        // make equal secrets encrypt alike.
        if (VqRandomBytes(m_saltChain, sizeof m_saltChain) != 0)
            return false;
        m_saltValid = true;
        return true;
    }
    // Hashing into a second buffer leaves the chain unchanged when the digest fails.
    unsigned char next[sizeof m_saltChain];
    const bool ok = SHA1MakeDigest(m_saltChain, sizeof m_saltChain,
                                   reinterpret_cast<char*>(next)) == 0;
    if (ok)
        std::memcpy(m_saltChain, next, sizeof m_saltChain);
    VqSecureZero(next, sizeof next);
    return ok;
}

bool CRC2CryptoProviderString::Encrypt(const char* text, char* out, uint32_t n)
{
    if (!startCall(text, out))
        return false;
    // An n of 0 means "up to the terminator"; any other n is taken as given, so that many bytes
    // must be readable at text.
    const std::size_t len = n != 0 ? n : std::strlen(text);
    // The length is tested first, so a text that is too long does not use up a salt.
    if (len > static_cast<std::size_t>(INT_MAX) || !nextSalt())
        return false;
    return EncryptInt(m_saltChain, kSaltSize, reinterpret_cast<const unsigned char*>(text),
                      static_cast<int>(len), out);
}

bool CRC2CryptoProviderString::EncryptInt(const unsigned char* prefix, int prefixLen,
                                          const unsigned char* data, int n, char* out)
{
    if (Vq_LumiqPrep() < 0)
        return false;
    if (out == nullptr)
        return false;
    out[0] = 0;
    if (prefixLen < 0 || n < 0 || (prefix == nullptr && prefixLen > 0) ||
        (data == nullptr && n > 0))
        return false;
    // One extra block leaves room for the fill.
    const long long cipherSize = static_cast<long long>(prefixLen) + n + kRc2BlockSize;
    if (cipherSize > INT_MAX)
        return false;

    VqSecretBuffer cipher(static_cast<std::size_t>(cipherSize));
    lumiqex_key* key = nullptr;
    bool ok = cipher.ok() && VqImportRc2Key(m_key.key, kRc2KeySize, kRc2EffectiveBits, &key) == 0;
    int written = 0;
    if (ok) {
        // Header and data go in as two pieces of one CBC run, so no joined plaintext copy has to
        // be made and wiped.
        const VqCipherPiece pieces[] = {{prefix, prefixLen}, {data, n}};
        ok = VqCbcEncrypt(key, m_key.key, kRc2IvSize, pieces, 2, cipher.data(), cipher.size(),
                          &written) == 0;
    }
    VqReleaseKey(key);
    // The size passed here is computed from the ciphertext, not taken from the caller, so out must
    // really have that much room.
    if (ok)
        ok = ascii_encode(cipher.data(), written, out, ascii_encode_get_size(written)) > 0;
    if (!ok)
        out[0] = 0;
    return ok;
}

// The tag covers the plaintext and is encrypted along with it, so a reader has to decrypt before
// it can check.
bool CRC2CryptoProviderString::EncryptAuth(const unsigned char* data, int n, char* out)
{
    if (Vq_LumiqPrep() < 0)
        return false;
    if (out == nullptr)
        return false;
    out[0] = 0;
    if (n < 0 || (data == nullptr && n > 0))
        return false;
    unsigned char tag[kHmacSize];
    bool ok = authTag(m_key, data, n, tag) && EncryptInt(tag, kHmacSize, data, n, out);
    VqSecureZero(tag, sizeof tag);
    if (!ok)
        out[0] = 0;
    return ok;
}

// Measures up to the first zero byte; data that may contain zero bytes needs the overload with a
// length.
bool CRC2CryptoProviderString::EncryptAuth(const char* text, char* out)
{
    if (text == nullptr) {
        if (out != nullptr)
            out[0] = 0;
        return false;
    }
    const std::size_t len = std::strlen(text);
    if (len > static_cast<std::size_t>(INT_MAX)) {
        if (out != nullptr)
            out[0] = 0;
        return false;
    }
    return EncryptAuth(reinterpret_cast<const unsigned char*>(text), static_cast<int>(len), out);
}

bool CRC2CryptoProviderString::Decrypt(const char* text, char* out)
{
    int n = 0;
    return DecryptInt(text, n, reinterpret_cast<unsigned char*>(out), false);
}

bool CRC2CryptoProviderString::DecryptAuth(const char* text, char* out)
{
    int n = 0;
    return DecryptInt(text, n, reinterpret_cast<unsigned char*>(out), true);
}

// Of the public forms, this one reports the length, which callers need when the plaintext may
// contain zero bytes.
bool CRC2CryptoProviderString::DecryptAuth(const char* text, int& n, unsigned char* out)
{
    return DecryptInt(text, n, out, true);
}

bool CRC2CryptoProviderString::DecryptInt(const char* text, int& n, unsigned char* out, bool auth)
{
    n = 0;
    if (!startCall(text, out))
        return false;
    const std::size_t textLen = std::strlen(text);
    // An empty (or all white-space) text carries neither salt nor MAC, so
    // it never decrypts to anything.
    if (textLen == 0 || textLen > static_cast<std::size_t>(INT_MAX))
        return false;

    // Four characters decode to at most three bytes, so the text length is always enough room.
    VqSecretBuffer decoded(textLen);
    if (!decoded.ok())
        return false;
    const int decodedLen = ascii_decode(text, decoded.data(), decoded.size());
    if (decodedLen <= 0)
        return false;

    VqSecretBuffer plain(static_cast<std::size_t>(decodedLen));
    lumiqex_key* key = nullptr;
    int plainLen = 0;
    bool ok = plain.ok() &&
              VqImportRc2Key(m_key.key, kRc2KeySize, kRc2EffectiveBits, &key) == 0 &&
              VqCbcDecrypt(key, m_key.key, kRc2IvSize, decoded.data(), decodedLen, plain.data(),
                           plain.size(), &plainLen) == 0;
    VqReleaseKey(key);

    const int headerLen = auth ? kHmacSize : kSaltSize;
    // A plaintext of exactly the header length passes: it is an encrypted empty text and gives
    // count 0 and a true result.
    ok = ok && plainLen > headerLen - 1;
    if (ok && auth) {
        unsigned char tag[kHmacSize];
        // The tag is made again from what follows the first 20 bytes and compared in constant
        // time, so timing does not show how many bytes matched.
        ok = authTag(m_key, plain.data() + kHmacSize, plainLen - kHmacSize, tag) &&
             VqConstantTimeEqual(tag, plain.data(), kHmacSize);
        VqSecureZero(tag, sizeof tag);
    }
    // Nothing has been copied yet, so out still holds the empty string from startCall and n is
    // still 0.
    if (!ok)
        return false;
    // With auth, a plainLen of 25 gives 25 - 20 = 5 bytes, and out receives 6 with the terminator.
    const int count = plainLen - headerLen;
    std::memcpy(out, plain.data() + headerLen, static_cast<std::size_t>(count));
    out[count] = 0;
    n = count;
    return true;
}
