#include "AesKeyWrapper.h"

#include <climits>
#include <cstring>

#include "AesKeyWrapCore.h"
#include "LumiqPrep.h"
#include "VqBase64.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {

constexpr int kKekSize = 16;
constexpr int kMinAsciiOut = 24;   // the shortest text: 16 wrapped bytes
constexpr int kMinWrapped = 2 * VQ_KEY_WRAP_BLOCK;
constexpr int kFillMask = 0x0f;

// The fill count a, so that 1 + a + len is a whole number of blocks.
int fillCount(int len, bool largeSalt)
{
    if (largeSalt)
        return len % 8 == 0 ? 7 : 15 - len % 8;
    return (len + 1) % 8 == 0 ? 0 : 8 - (len + 1) % 8;
}

}  // namespace

CAesKeyWrapper::CAesKeyWrapper() : m_kek(nullptr) {}

CAesKeyWrapper::~CAesKeyWrapper()
{
    (void)Vq_LumiqPrep();
    VqReleaseKey(m_kek);
}

int CAesKeyWrapper::SetWrappingKey(const unsigned char* key, int len)
{
    if (key == nullptr || len < kKekSize)
        return -1;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;
    VqReleaseKey(m_kek);
    return VqImportAes128Key(key, &m_kek);
}

int CAesKeyWrapper::WrapResultSize(int len, bool largeSalt)
{
    if (len < 0)
        return -1;
    const long long m = static_cast<long long>(len) + (largeSalt ? 16 : 9);
    if (m <= kMinWrapped)
        return kMinWrapped;
    const long long size = (m + 7) / 8 * 8;
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

int CAesKeyWrapper::WrapAsciiResultSize(int len, bool largeSalt)
{
    const int w = WrapResultSize(len, largeSalt);
    if (w < 0)
        return -1;
    const long long size = 4LL * (w / 3) + 5;
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

int CAesKeyWrapper::Wrap(const unsigned char* data, int len, unsigned char* out, bool largeSalt)
{
    if (m_kek == nullptr || data == nullptr || len < 0 || out == nullptr ||
        WrapResultSize(len, largeSalt) < 0)
        return -1;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    const int a = fillCount(len, largeSalt);
    const int n = (len + a + 1) / VQ_KEY_WRAP_BLOCK;
    const std::size_t wrappedLen = static_cast<std::size_t>(VQ_KEY_WRAP_BLOCK) * (n + 1);
    unsigned char* header = out + VQ_KEY_WRAP_BLOCK;
    // A header that is not random would make equal secrets wrap alike.
    int rc = VqRandomBytes(header, a + 1);
    if (rc == 0) {
        header[0] = static_cast<unsigned char>((header[0] & ~kFillMask) | a);
        if (len > 0)
            std::memcpy(header + 1 + a, data, static_cast<std::size_t>(len));
        rc = VqAesKeyWrapBlocks(m_kek, out, n);
    }
    if (rc != 0) {
        VqSecureZero(out, wrappedLen);
        return rc < 0 ? rc : -1;
    }
    return static_cast<int>(wrappedLen);
}

int CAesKeyWrapper::Unwrap(const unsigned char* in, int inLen, unsigned char* out)
{
    if (m_kek == nullptr || in == nullptr || inLen < kMinWrapped ||
        inLen % VQ_KEY_WRAP_BLOCK != 0 || out == nullptr)
        return -1;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    VqSecretBuffer work(static_cast<std::size_t>(inLen) + VQ_KEY_WRAP_BLOCK);
    if (!work.ok())
        return -1;
    const int n = (inLen - VQ_KEY_WRAP_BLOCK) / VQ_KEY_WRAP_BLOCK;
    const int rc = VqAesKeyUnwrapBlocks(m_kek, in, n, work.data());
    if (rc != 0)
        return rc;

    const unsigned char* plain = work.data() + VQ_KEY_WRAP_BLOCK;
    const int a = plain[0] & kFillMask;
    const int d = (inLen - VQ_KEY_WRAP_BLOCK) - a - 1;
    if (d > 0)
        std::memcpy(out, plain + 1 + a, static_cast<std::size_t>(d));
    if (d >= 0)
        out[d] = 0;
    return d;
}

int CAesKeyWrapper::WrapAscii(const unsigned char* data, int len, char* out, int outSize,
                              bool largeSalt)
{
    if (m_kek == nullptr || data == nullptr || len < 0 || out == nullptr ||
        outSize < kMinAsciiOut)
        return -1;
    const int size = WrapResultSize(len, largeSalt);
    if (size < 0) {
        out[0] = 0;
        return -1;
    }
    VqSecretBuffer wrapped(static_cast<std::size_t>(size));
    if (!wrapped.ok()) {
        out[0] = 0;
        return -1;
    }
    const int w = Wrap(data, len, wrapped.data(), largeSalt);
    if (w < 0) {
        out[0] = 0;
        return w;
    }
    const int textLen = ascii_encode(wrapped.data(), w, out, outSize);
    if (textLen < 0)
        out[0] = 0;
    return textLen;
}

int CAesKeyWrapper::UnwrapAscii(const char* text, unsigned char* out)
{
    if (m_kek == nullptr || text == nullptr || out == nullptr)
        return -1;
    const std::size_t textLen = std::strlen(text);
    if (textLen < static_cast<std::size_t>(kMinAsciiOut) ||
        textLen > static_cast<std::size_t>(INT_MAX))
        return -1;
    VqSecretBuffer decoded(textLen);
    if (!decoded.ok())
        return -1;
    const int decodedLen = ascii_decode(text, decoded.data(), decoded.size());
    if (decodedLen < 0)
        return -1;
    return Unwrap(decoded.data(), decodedLen, out);
}
