/*
 * Wraps the toolkit's key import, CBC encryption and decryption, and random bytes in functions
 * that return 0 or a negative result. The imports share one helper that opens a key generator,
 * runs the caller's import step and releases the generator afterwards. The cipher functions open a
 * context, run it and release it before they look at the outcome, so success and failure take the
 * same clean-up path. Byte counts from the toolkit go out through written, not through the return
 * value.
 */
#include "VqToolkitCipher.h"

namespace {

constexpr int kVersion = LUMIQEX_INTERFACE_VERSION;
constexpr int kAes128KeySize = 16;
constexpr int kDes3KeySize = 24;

int failed(int rc)
{
    lumiqex_error_clear(kVersion);
    return rc < 0 ? rc : LUMIQEX_ERR_FAILED;
}

// Runs one import through a fresh key generator, released on every path.
template <typename Import>
int importWithKeygen(lumiqex_key** key, Import import)
{
    *key = nullptr;
    lumiqex_keygen* keygen = nullptr;
    int rc = lumiqex_create_keygen(kVersion, &keygen);
    if (rc >= 0)
        rc = import(keygen);
    // Whatever the import left in *key is released and nulled, so a caller that gets a negative
    // result has no key to release.
    if (rc < 0) {
        lumiqex_key_release(kVersion, *key);
        *key = nullptr;
        rc = failed(rc);
    }
    lumiqex_keygen_release(kVersion, keygen);
    return rc < 0 ? rc : 0;
}

}  // namespace

int VqImportAes128Key(const unsigned char* raw, lumiqex_key** key)
{
    return importWithKeygen(key, [&](lumiqex_keygen* keygen) {
        return lumiqex_keygen_imp_aes_128_key(kVersion, keygen, raw, kAes128KeySize, key);
    });
}

int VqImportRc2Key(const unsigned char* raw, int length, int effectiveBits, lumiqex_key** key)
{
    // The effective length is set on the generator before the raw bytes go in; if that fails, the
    // import is skipped and its result is returned.
    return importWithKeygen(key, [&](lumiqex_keygen* keygen) {
        int rc = lumiqex_keygen_rc2_set_effective_keylen(kVersion, keygen, effectiveBits);
        if (rc >= 0)
            rc = lumiqex_keygen_import_rc2_key(kVersion, keygen, raw, length, key);
        return rc;
    });
}

int VqImportRc4Key(const unsigned char* raw, int length, lumiqex_key** key)
{
    return importWithKeygen(key, [&](lumiqex_keygen* keygen) {
        return lumiqex_keygen_import_rc4_key(kVersion, keygen, raw, length, key);
    });
}

int VqImportDes3Key(const unsigned char* raw, lumiqex_key** key)
{
    return importWithKeygen(key, [&](lumiqex_keygen* keygen) {
        return lumiqex_keygen_import_des3_key(kVersion, keygen, raw, kDes3KeySize, key);
    });
}

int VqImportP8PrivateKey(const unsigned char* der, int length, lumiqex_key** key)
{
    return importWithKeygen(key, [&](lumiqex_keygen* keygen) {
        return lumiqex_keygen_imp_p8_priv_key(kVersion, keygen, der, length, LUMIQEX_KEYFMT_P8_DER,
                                              key);
    });
}

void VqReleaseKey(lumiqex_key*& key)
{
    if (key != nullptr)
        lumiqex_key_release(kVersion, key);
    key = nullptr;
}

int VqCbcEncrypt(const lumiqex_key* key, const unsigned char* iv, int ivLength,
                 const VqCipherPiece* pieces, int count, unsigned char* out, int outSize,
                 int* written)
{
    *written = 0;
    lumiqex_crypt_ctx* ctx = nullptr;
    int rc = lumiqex_encrypt_init(kVersion, key, LUMIQEX_MODE_CBC, iv, ivLength, &ctx);
    int total = 0;
    for (int i = 0; rc >= 0 && i < count; ++i) {
        // Empty pieces are passed over without an update, so their data pointer is never used.
        if (pieces[i].length <= 0)
            continue;
        // A successful update returns the number of bytes it wrote, so total is both the next
        // write position and the amount already taken from outSize.
        rc = lumiqex_crypt_update(kVersion, ctx, pieces[i].data, pieces[i].length, out + total,
                                  outSize - total);
        if (rc >= 0)
            total += rc;
    }
    if (rc >= 0) {
        // The final step gets no new input and writes what is still held back plus the fill. With
        // a 16-byte block, pieces of 10 and 10 bytes end with total at 32.
        rc = lumiqex_crypt_final(kVersion, ctx, nullptr, 0, out + total, outSize - total);
        if (rc >= 0)
            total += rc;
    }
    lumiqex_crypt_release(kVersion, ctx);
    if (rc < 0)
        return failed(rc);
    *written = total;
    return 0;
}

int VqCbcDecrypt(const lumiqex_key* key, const unsigned char* iv, int ivLength,
                 const unsigned char* in, int length, unsigned char* out, int outSize,
                 int* written, bool* contextFailed)
{
    *written = 0;
    lumiqex_crypt_ctx* ctx = nullptr;
    int rc = lumiqex_decrypt_init(kVersion, key, LUMIQEX_MODE_CBC, iv, ivLength, &ctx);
    // Set from the opening step alone, before any decryption, so a later failure such as bad fill
    // leaves it false.
    if (contextFailed != nullptr)
        *contextFailed = rc < 0;
    if (rc >= 0)
        rc = lumiqex_crypt_final(kVersion, ctx, in, length, out, outSize);
    lumiqex_crypt_release(kVersion, ctx);
    if (rc < 0)
        return failed(rc);
    *written = rc;
    return 0;
}

int VqRandomBytes(unsigned char* out, int length)
{
    const int rc = lumiqex_random_data(kVersion, out, length);
    return rc < 0 ? failed(rc) : 0;
}
