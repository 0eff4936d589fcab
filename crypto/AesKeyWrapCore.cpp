#include "AesKeyWrapCore.h"

#include <cstring>

#include "VqConstantTimeEqual.h"
#include "VqSecureZero.h"

namespace {

constexpr int kVersion = LUMIQEX_INTERFACE_VERSION;
constexpr int kRounds = 6;
const unsigned char kDefaultIv[VQ_KEY_WRAP_BLOCK] = {0xA6, 0xA6, 0xA6, 0xA6,
                                                     0xA6, 0xA6, 0xA6, 0xA6};

// t goes into A big-endian; it never exceeds 32 bits for the sizes served.
void xorCounter(unsigned char* a, unsigned int t)
{
    a[4] ^= static_cast<unsigned char>(t >> 24);
    a[5] ^= static_cast<unsigned char>(t >> 16);
    a[6] ^= static_cast<unsigned char>(t >> 8);
    a[7] ^= static_cast<unsigned char>(t);
}

// One AES block over A || R fed as two 8-byte updates: the first is held
// back (0 bytes out), the second completes the block (16 bytes out).
int cryptBlock(lumiqex_crypt_ctx* ctx, const unsigned char* a, const unsigned char* r,
               unsigned char* b, int badCount)
{
    int rc = lumiqex_crypt_update(kVersion, ctx, a, VQ_KEY_WRAP_BLOCK, b, 2 * VQ_KEY_WRAP_BLOCK);
    if (rc < 0)
        return rc;
    if (rc != 0)
        return badCount;
    rc = lumiqex_crypt_update(kVersion, ctx, r, VQ_KEY_WRAP_BLOCK, b, 2 * VQ_KEY_WRAP_BLOCK);
    if (rc < 0)
        return rc;
    return rc == 2 * VQ_KEY_WRAP_BLOCK ? 0 : badCount;
}

int finish(lumiqex_crypt_ctx* ctx, int rc, unsigned char* b)
{
    VqSecureZero(b, 2 * VQ_KEY_WRAP_BLOCK);
    lumiqex_crypt_release(kVersion, ctx);
    if (rc < 0 && rc != VQ_KEY_WRAP_INTEGRITY)
        lumiqex_error_clear(kVersion);
    return rc;
}

}  // namespace

int VqAesKeyWrapBlocks(const lumiqex_key* kek, unsigned char* buf, int n)
{
    unsigned char b[2 * VQ_KEY_WRAP_BLOCK];
    lumiqex_crypt_ctx* ctx = nullptr;
    int rc = lumiqex_encrypt_init(kVersion, kek, LUMIQEX_MODE_ECB, nullptr, 0, &ctx);
    if (rc < 0)
        return finish(ctx, rc, b);

    unsigned char* a = buf;
    std::memcpy(a, kDefaultIv, VQ_KEY_WRAP_BLOCK);
    for (int j = 0; j < kRounds; ++j) {
        for (int i = 1; i <= n; ++i) {
            unsigned char* r = buf + VQ_KEY_WRAP_BLOCK * i;
            rc = cryptBlock(ctx, a, r, b, VQ_KEY_WRAP_BAD_WRAP_COUNT);
            if (rc != 0)
                return finish(ctx, rc, b);
            std::memcpy(a, b, VQ_KEY_WRAP_BLOCK);
            xorCounter(a, static_cast<unsigned int>(n * j + i));
            std::memcpy(r, b + VQ_KEY_WRAP_BLOCK, VQ_KEY_WRAP_BLOCK);
        }
    }
    return finish(ctx, 0, b);
}

int VqAesKeyUnwrapBlocks(const lumiqex_key* kek, const unsigned char* in, int n,
                         unsigned char* work)
{
    unsigned char b[2 * VQ_KEY_WRAP_BLOCK];
    lumiqex_crypt_ctx* ctx = nullptr;
    int rc = lumiqex_decrypt_init(kVersion, kek, LUMIQEX_MODE_ECB, nullptr, 0, &ctx);
    if (rc >= 0)
        rc = lumiqex_crypt_padding_mode(kVersion, ctx, LUMIQEX_PADDING_OFF);
    if (rc < 0)
        return finish(ctx, rc, b);

    std::memcpy(work, in, static_cast<std::size_t>(VQ_KEY_WRAP_BLOCK) * (n + 1));
    unsigned char* a = work;
    for (int j = kRounds - 1; j >= 0; --j) {
        for (int i = n; i >= 1; --i) {
            unsigned char* r = work + VQ_KEY_WRAP_BLOCK * i;
            xorCounter(a, static_cast<unsigned int>(n * j + i));
            rc = cryptBlock(ctx, a, r, b, VQ_KEY_WRAP_BAD_UNWRAP_COUNT);
            if (rc != 0)
                return finish(ctx, rc, b);
            std::memcpy(a, b, VQ_KEY_WRAP_BLOCK);
            std::memcpy(r, b + VQ_KEY_WRAP_BLOCK, VQ_KEY_WRAP_BLOCK);
        }
    }
    rc = VqConstantTimeEqual(a, kDefaultIv, VQ_KEY_WRAP_BLOCK) ? 0 : VQ_KEY_WRAP_INTEGRITY;
    return finish(ctx, rc, b);
}
