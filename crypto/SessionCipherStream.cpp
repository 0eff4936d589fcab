/*
 * Opens, feeds and releases the toolkit contexts that session ciphers keep between records. A
 * successful open hands the context to the caller, who must release it.
 */
#include "SessionCipherStream.h"

namespace {
const int kVersion = LUMIQEX_INTERFACE_VERSION;
}

lumiqex_crypt_ctx* VqOpenStreamContext(bool encrypting, const lumiqex_key* key, int mode,
                                       const unsigned char* iv, int ivLength, bool withoutFill)
{
    lumiqex_crypt_ctx* ctx = nullptr;
    int rc = encrypting ? lumiqex_encrypt_init(kVersion, key, mode, iv, ivLength, &ctx)
                        : lumiqex_decrypt_init(kVersion, key, mode, iv, ivLength, &ctx);
    if (rc >= 0 && withoutFill)
        rc = lumiqex_crypt_padding_mode(kVersion, ctx, LUMIQEX_PADDING_OFF);
    if (rc < 0) {
        lumiqex_error_clear(kVersion);
        // Init may have succeeded before the padding call failed; releasing also nulls ctx, so the
        // return below gives null.
        VqReleaseStreamContext(ctx);
    }
    return ctx;
}

int VqStreamUpdate(lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                   unsigned char* out, int outSize)
{
    // Lets callers pass on the result of a failed open without testing it.
    if (ctx == nullptr)
        return -1;
    int rc = lumiqex_crypt_update(kVersion, ctx, in, length, out, outSize);
    if (rc < 0) {
        lumiqex_error_clear(kVersion);
        return -1;
    }
    return rc;
}

void VqReleaseStreamContext(lumiqex_crypt_ctx*& ctx)
{
    if (ctx != nullptr)
        lumiqex_crypt_release(kVersion, ctx);
    // Nulling the caller's pointer makes a second release harmless.
    ctx = nullptr;
}
