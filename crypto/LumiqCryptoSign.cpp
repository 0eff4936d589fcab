/*
 * Signs a block of data with a private key, using the toolkit's SHA-256 signing calls in the order
 * init, update, final. The signature buffer comes from the toolkit and passes to the caller on
 * success.
 */
#include "LumiqCryptoProvider.h"
#include "LumiqObjectSupport.h"

namespace {

constexpr int kBadArgument = LUMIQEX_ERR_ARGUMENT;

// The final step can end with rc at 0 or above and still no buffer; such a value becomes
// LUMIQEX_ERR_FAILED, so a failure is never reported as success.
int failed(int rc)
{
    lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    return rc < 0 ? rc : LUMIQEX_ERR_FAILED;
}

}  // namespace

int CryptoLUMIQ_Sign(CCryptoKey* key, const unsigned char* data, int length,
                     unsigned char** signature, int* signatureLength)
{
    // Cleared before any check, so a refused call leaves null and 0.
    if (signature != nullptr)
        *signature = nullptr;
    if (signatureLength != nullptr)
        *signatureLength = 0;
    const CLUMIQCryptoKey* toolkitKey = dynamic_cast<const CLUMIQCryptoKey*>(key);
    if (toolkitKey == nullptr || toolkitKey->m_type != CRYPTO_KEY_PKCS8 ||
        toolkitKey->ToolkitKey() == nullptr || signature == nullptr || signatureLength == nullptr ||
        length < 0 || (data == nullptr && length > 0))
        return kBadArgument;
    if (!VqToolkitReady())
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    lumiqex_sign_ctx* ctx = nullptr;
    int rc = lumiqex_sign_init(LUMIQEX_INTERFACE_VERSION, LUMIQEX_ALG_SHA256, toolkitKey->ToolkitKey(),
                               &ctx);
    if (rc >= 0 && length > 0)
        rc = lumiqex_sign_update(LUMIQEX_INTERFACE_VERSION, ctx, data, length);
    if (rc < 0) {
        // The final step, which would release the context, is not reached on this path.
        lumiqex_sign_release(LUMIQEX_INTERFACE_VERSION, ctx);
        return failed(rc);
    }
    // The final step releases the context whatever its result.
    unsigned char* made = nullptr;
    rc = lumiqex_sign_final(LUMIQEX_INTERFACE_VERSION, ctx, &made);
    if (rc < 0 || made == nullptr) {
        lumiqex_mem_free(LUMIQEX_INTERFACE_VERSION, made);
        return failed(rc);
    }
    *signature = made;
    *signatureLength = rc;
    return 0;
}
