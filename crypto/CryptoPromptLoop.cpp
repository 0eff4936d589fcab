/*
 * Asks for a passphrase and tries it until one is accepted, a result is not worth retrying, the
 * callback refuses or the tries run out.
 */
#include "CryptoPromptLoop.h"

#include "VqSecureZero.h"

namespace {

bool worthRetrying(CryptoError_t rc)
{
    return rc == CRYPTO_ERR_NEED_PASSPHRASE || rc == CRYPTO_ERR_BAD_PASSPHRASE;
}

}  // namespace

CryptoError_t VqRunPassphraseLoop(CryptoPassphraseCallback_t callback, int tries, char* buffer,
                                  int size, const std::function<CryptoError_t(char*)>& initialise)
{
    if (tries < 0)
        return CRYPTO_SUCCESS;
    if (callback == nullptr || buffer == nullptr || size < 1)
        return CRYPTO_ERR_BAD_ARGUMENT;

    const std::size_t bytes = static_cast<std::size_t>(size);
    CryptoError_t rc = CRYPTO_SUCCESS;
    for (int attempts = 0;;) {
        // Wiping before each question keeps the rest of a longer rejected passphrase from trailing
        // a shorter new one.
        VqSecureZero(buffer, bytes);
        const CryptoError_t answer = callback(rc, buffer, size);
        if (answer != CRYPTO_SUCCESS) {
            rc = answer;
            break;
        }
        // A callback that filled the whole buffer still hands over a text.
        buffer[size - 1] = '\0';
        rc = initialise(buffer);
        ++attempts;
        if (rc == CRYPTO_SUCCESS)
            return rc;
        // With tries 3, the third rejected passphrase makes attempts 3 and ends the loop.
        if (!worthRetrying(rc) || (tries > 0 && attempts >= tries))
            break;
    }
    VqSecureZero(buffer, bytes);
    return rc;
}
