/*
 * Computes HMAC-SHA1 and HMAC-SHA256 through the toolkit. The public functions only choose the
 * algorithm and output size; makeHmac imports the raw key through a key generator, then
 * initialises, feeds and finishes the HMAC. Each step runs only if those before it succeeded, and
 * one common block releases whatever was created.
 */
#include "VqDigest.h"

#include "LumiqPrep.h"
#include "lumiqex_ops.h"

namespace {

constexpr int kFailed = -1;
constexpr int kNoOutput = -2;

// HMAC through the toolkit's key generator. The key length is in bits:
// peers key their HMACs the same way, so 16 bits means 2 key bytes.
int makeHmac(int algorithm, int size, const char* key, int keyBits, const void* data, int len,
             char* out)
{
    // Tested first because the failure path at the end writes to out[0].
    if (out == nullptr)
        return kNoOutput;
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    // Rounds up to whole bytes: 12 bits give 19 / 8 = 2 bytes, 160 bits give 20. The wider type
    // keeps the addition from overflowing for keyBits near INT_MAX.
    const long long keyBytes = (static_cast<long long>(keyBits) + 7) / 8;
    // A null key is refused even for 0 bits, whereas null data is fine for an empty message, which
    // skips the update step below.
    bool ok = key != nullptr && keyBits >= 0 && len >= 0 && (data != nullptr || len == 0);

    lumiqex_keygen* keygen = nullptr;
    lumiqex_key* hmacKey = nullptr;
    lumiqex_hmac_ctx* ctx = nullptr;
    ok = ok && lumiqex_create_keygen(LUMIQEX_INTERFACE_VERSION, &keygen) == 0;
    ok = ok && lumiqex_keygen_hmac_set_keylen(LUMIQEX_INTERFACE_VERSION, keygen, keyBits) == 0;
    ok = ok && lumiqex_keygen_import_hmac_key(LUMIQEX_INTERFACE_VERSION, keygen,
                                              reinterpret_cast<const unsigned char*>(key),
                                              static_cast<int>(keyBytes), &hmacKey) == 0;
    ok = ok && lumiqex_hmac_init(LUMIQEX_INTERFACE_VERSION, algorithm, hmacKey, &ctx) == 0;
    ok = ok && (len == 0 || lumiqex_hmac_update(LUMIQEX_INTERFACE_VERSION, ctx, data, len) >= 0);
    ok = ok && lumiqex_hmac_final(LUMIQEX_INTERFACE_VERSION, ctx, reinterpret_cast<unsigned char*>(out),
                                  size) >= 0;

    // Released in reverse order of creation, the context before the key it was initialised with.
    // Objects that were not reached are still null.
    if (ctx != nullptr)
        lumiqex_hmac_release(LUMIQEX_INTERFACE_VERSION, ctx);
    if (hmacKey != nullptr)
        lumiqex_key_release(LUMIQEX_INTERFACE_VERSION, hmacKey);
    if (keygen != nullptr)
        lumiqex_keygen_release(LUMIQEX_INTERFACE_VERSION, keygen);

    if (ok)
        return 0;
    lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    // Only the first byte is reset, so callers must go by the return code, not by the content of
    // out.
    out[0] = 0;
    return kFailed;
}

}  // namespace

int SHA1MakeHmac(const char* key, int keyBits, const char* data, int len, char* out)
{
    return makeHmac(LUMIQEX_ALG_SHA1, VQ_SHA1_DIGEST_SIZE, key, keyBits, data, len, out);
}

int SHA256MakeHmac(const char* key, int keyBits, const unsigned char* data, int len, char* out)
{
    return makeHmac(LUMIQEX_ALG_SHA256, VQ_SHA256_DIGEST_SIZE, key, keyBits, data, len, out);
}
