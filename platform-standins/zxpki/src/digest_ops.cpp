// Digests (MD5, SHA-1, SHA-256) and HMACs over HMAC key objects.
#include <new>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_objects.h"
#include "toolkit_state.h"

namespace zxstandin {

int digest_init(int version, int algorithm, lumiqex_digest_ctx** ctx)
{
    // Cleared before any check, so the caller's pointer is null after every failure below.
    if (ctx != nullptr)
        *ctx = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (ctx == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    const EVP_MD* md = digest_for(algorithm);
    if (md == nullptr)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    OpensslErrorScope errors;
    auto* made = new (std::nothrow) lumiqex_digest_ctx_s;
    // The first half may leave made null, and deleting null does nothing, so one branch serves
    // both failures.
    if (made == nullptr || (made->md = EVP_MD_CTX_new()) == nullptr) {
        delete made;
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    if (EVP_DigestInit_ex2(made->md, md, nullptr) != 1) {
        delete made;
        return fail(LUMIQEX_ERR_CRYPTO);
    }
    *ctx = made;
    return 0;
}

// May be called repeatedly between digest_init and digest_final; the pieces are hashed as if they
// were one run of bytes.
int digest_update(int version, lumiqex_digest_ctx* ctx, const void* data, int length)
{
    if (int refused = check_feed(version, ctx, data, length))
        return refused;
    // data may be null here, so an empty piece returns before OpenSSL sees it.
    if (length == 0)
        return 0;
    OpensslErrorScope errors;
    if (EVP_DigestUpdate(ctx->md, data, static_cast<size_t>(length)) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return 0;
}

int digest_final(int version, lumiqex_digest_ctx* ctx, unsigned char* out, int outSize)
{
    if (int refused = check_call(version))
        return refused;
    if (ctx == nullptr || out == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (ctx->finished)
        return fail(LUMIQEX_ERR_STATE);
    int size = EVP_MD_CTX_get_size(ctx->md);
    if (size <= 0)
        return fail(LUMIQEX_ERR_CRYPTO);
    // Checked before the context is marked finished, so a caller with a short buffer can try again
    // with a larger one. SHA-256 needs 32 bytes, for example; a negative outSize fails here too.
    if (outSize < size)
        return fail(LUMIQEX_ERR_BUFFER_TOO_SMALL);
    OpensslErrorScope errors;
    unsigned int written = 0;
    // Set before the final step, so the context is closed even if that step fails; a later update
    // or final gets LUMIQEX_ERR_STATE.
    ctx->finished = true;
    if (EVP_DigestFinal_ex(ctx->md, out, &written) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return static_cast<int>(written);
}

// Makes no version or initialisation check, so a context can be released at any time, finished or
// not. Null is accepted.
void digest_release(int /*version*/, lumiqex_digest_ctx* ctx)
{
    delete ctx;
}

int hmac_init(int version, int algorithm, const lumiqex_key* key, lumiqex_hmac_ctx** ctx)
{
    if (ctx != nullptr)
        *ctx = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (key == nullptr || ctx == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    const EVP_MD* md = digest_for(algorithm);
    // Only keys of the HMAC kind are taken; a cipher key gives the same error as an unknown
    // algorithm.
    if (md == nullptr || key->kind != KeyKind::Hmac)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    OpensslErrorScope errors;
    auto* made = new (std::nothrow) lumiqex_hmac_ctx_s;
    if (made == nullptr || (made->mac = EVP_MAC_CTX_new(algorithms().hmac)) == nullptr) {
        delete made;
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    // The MAC is told its digest by name. Length 0 makes OpenSSL measure the string, and the cast
    // is needed because the constructor takes a non-const pointer.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is padded to the block with zeros, exactly as one zero
    // byte is; the one-byte form avoids OpenSSL's handling of empty keys.
    static const unsigned char kZeroByte = 0;
    const unsigned char* keyBytes = key->value.size() > 0 ? key->value.data() : &kZeroByte;
    std::size_t keyLength = key->value.size() > 0 ? key->value.size() : 1;
    if (EVP_MAC_init(made->mac, keyBytes, keyLength, params) != 1) {
        delete made;
        return fail(LUMIQEX_ERR_CRYPTO);
    }
    *ctx = made;
    return 0;
}

int hmac_update(int version, lumiqex_hmac_ctx* ctx, const void* data, int length)
{
    if (int refused = check_feed(version, ctx, data, length))
        return refused;
    if (length == 0)
        return 0;
    OpensslErrorScope errors;
    if (EVP_MAC_update(ctx->mac, static_cast<const unsigned char*>(data),
                       static_cast<size_t>(length)) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return 0;
}

int hmac_final(int version, lumiqex_hmac_ctx* ctx, unsigned char* out, int outSize)
{
    if (int refused = check_call(version))
        return refused;
    // A negative outSize has to be refused here, since the cast to size_t below would turn it into
    // a huge value that passes the size check.
    if (ctx == nullptr || out == nullptr || outSize < 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (ctx->finished)
        return fail(LUMIQEX_ERR_STATE);
    std::size_t size = EVP_MAC_CTX_get_mac_size(ctx->mac);
    if (size == 0)
        return fail(LUMIQEX_ERR_CRYPTO);
    // As in digest_final, a short buffer leaves the context open for another try.
    if (static_cast<std::size_t>(outSize) < size)
        return fail(LUMIQEX_ERR_BUFFER_TOO_SMALL);
    OpensslErrorScope errors;
    std::size_t written = 0;
    // From here on the context takes no more data, whether or not the final step succeeds.
    ctx->finished = true;
    if (EVP_MAC_final(ctx->mac, out, &written, static_cast<size_t>(outSize)) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return static_cast<int>(written);
}

void hmac_release(int /*version*/, lumiqex_hmac_ctx* ctx)
{
    delete ctx;
}

} // namespace zxstandin
