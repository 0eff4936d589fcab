// Signatures with a PKCS#8 private key over SHA-256 (or SHA-1).
#include <climits>
#include <new>

#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_memory.h"
#include "toolkit_objects.h"
#include "toolkit_state.h"

namespace zxstandin {
namespace {

// sign_final reports every failure as -1; the reason stays in the error state.
int sign_failure(int code)
{
    fail(code);
    return LUMIQEX_ERR_FAILED;
}

} // namespace

int sign_init(int version, int algorithm, const lumiqex_key* key, lumiqex_sign_ctx** ctx)
{
    if (ctx != nullptr)
        *ctx = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (key == nullptr || ctx == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    // MD5 signatures are not offered.
    if (algorithm != LUMIQEX_ALG_SHA256 && algorithm != LUMIQEX_ALG_SHA1)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    // Only a key from the PKCS#8 import passes both tests; raw keys have no EVP_PKEY to sign with.
    if (key->kind != KeyKind::PrivateKey || key->pkey == nullptr)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    OpensslErrorScope errors;
    auto* made = new (std::nothrow) lumiqex_sign_ctx_s;
    // Either allocation may have failed here. Deleting null does nothing, and the destructor
    // accepts a null md.
    if (made == nullptr || (made->md = EVP_MD_CTX_new()) == nullptr) {
        delete made;
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    // The init call takes a digest name and not an EVP_MD, so the name is read from the fetched
    // digest and looked up again in the same library context. OpenSSL takes its own reference to
    // the key, so the caller may release the key before signing ends.
    const char* digestName = EVP_MD_get0_name(digest_for(algorithm));
    if (EVP_DigestSignInit_ex(made->md, nullptr, digestName, algorithms().libctx, nullptr,
                              key->pkey, nullptr) != 1) {
        delete made;
        return fail(LUMIQEX_ERR_CRYPTO);
    }
    *ctx = made;
    return 0;
}

int sign_update(int version, lumiqex_sign_ctx* ctx, const void* data, int length)
{
    if (int refused = check_call(version))
        return refused;
    if (ctx == nullptr || length < 0 || (data == nullptr && length > 0))
        return fail(LUMIQEX_ERR_ARGUMENT);
    // Returning early keeps a null data pointer away from OpenSSL.
    if (length == 0)
        return 0;
    OpensslErrorScope errors;
    if (EVP_DigestSignUpdate(ctx->md, data, static_cast<size_t>(length)) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return 0;
}

int sign_final(int version, lumiqex_sign_ctx* ctx, unsigned char** signature)
{
    if (signature != nullptr)
        *signature = nullptr;
    // The context is consumed on every path, so a caller never leaks it.
    struct Release {
        // Declared ahead of the checks so that a refused version or a null signature also frees
        // the context. After sign_final the caller must not use ctx or pass it to sign_release.
        lumiqex_sign_ctx* ctx;
        ~Release() { delete ctx; }
    } release{ctx};
    if (check_call(version) != 0)
        return LUMIQEX_ERR_FAILED;
    if (ctx == nullptr || signature == nullptr)
        return sign_failure(LUMIQEX_ERR_ARGUMENT);
    OpensslErrorScope errors;
    std::size_t size = 0;
    // With a null buffer this call only reports the largest possible size. The INT_MAX test is
    // needed because the size is returned as an int.
    if (EVP_DigestSignFinal(ctx->md, nullptr, &size) != 1 || size == 0 || size > INT_MAX)
        return sign_failure(LUMIQEX_ERR_CRYPTO);
    auto* buffer = static_cast<unsigned char*>(toolkit_alloc(size));
    if (buffer == nullptr)
        return sign_failure(LUMIQEX_ERR_NO_MEMORY);
    // This call lowers size to the bytes really written. An ECDSA P-256 signature may reserve 72
    // bytes and use 70, so the result must come from size after this call.
    if (EVP_DigestSignFinal(ctx->md, buffer, &size) != 1) {
        toolkit_free(buffer);
        return sign_failure(LUMIQEX_ERR_CRYPTO);
    }
    *signature = buffer;
    return static_cast<int>(size);
}

// For a context abandoned before sign_final.
void sign_release(int /*version*/, lumiqex_sign_ctx* ctx)
{
    delete ctx;
}

} // namespace zxstandin
