/*
 * Encrypts and decrypts tagged strings with the token's host key, and provisions that key or a
 * test key. The string functions check their arguments, then run the core routines on the
 * process-wide factory through withFactory, which turns exceptions into error codes. A failure at
 * any of these stages zeroes the output. VqHostKeyCreate takes the same route into provision.
 */
#include "VqHostKey.h"

#include <memory>
#include <new>

#include "VqHostKeyCore.h"
#include "VqSecureZero.h"

namespace {

// Must stay equal to the label in VqHostKeyCore.cpp, or the key created here is not the one loaded
// for encryption.
const char kHostKeyLabel[] = "DARV:VQ:HostKey";
const char kTestKeyLabel[] = "DARV:VQ:TestKey";

// Runs work on the process's factory; a factory that cannot be built
// answers with the code its failure carries.
template <typename Work>
CryptoError_t withFactory(Work work)
{
    try {
        // The work runs inside the try as well, so what it throws is converted too.
        return work(theCryptoFactory());
    } catch (const CCryptoExc& e) {
        return static_cast<CryptoError_t>(e.Error());
    } catch (...) {
        return CRYPTO_ERR_CREATE;
    }
}

void zeroOut(char* out, int outSize)
{
    if (out != nullptr && outSize > 0)
        VqSecureZero(out, static_cast<std::size_t>(outSize));
}

CryptoError_t provision(CCryptoFactory& factory, int which)
{
    CCryptoToken* token = factory.GetTokenPtr();
    if (token == nullptr)
        return CRYPTO_ERR_NEED_PASSPHRASE;
    std::unique_ptr<CCryptoTokenObject> object(factory.NewTokenObject());
    if (!object)
        return CRYPTO_ERR_CREATE;
    // Only 1 selects the host key; any other value means the test key.
    const bool hostKey = which == 1;
    const char* label = hostKey ? kHostKeyLabel : kTestKeyLabel;
    CryptoError_t rc = token->FindKeyObject(object.get(), CRYPTO_KEY_3DES, label);
    // Generation follows only a clear "not found": an existing key is kept, and another error is
    // returned without creating anything. The second search makes object refer to the new key.
    if (rc == CRYPTO_ERR_NOT_FOUND) {
        rc = token->GenerateKeyObject(CRYPTO_KEY_3DES, label);
        if (rc == CRYPTO_SUCCESS)
            rc = token->FindKeyObject(object.get(), CRYPTO_KEY_3DES, label);
    }
    // Only the test key is tried out, whether just generated or found; for the host key, being
    // found is enough.
    if (rc == CRYPTO_SUCCESS && !hostKey)
        rc = token->TestKeyObject(object.get());
    return rc;
}

}  // namespace

CryptoError_t VqHostKeyEncryptTaggedString(const char* secret, char* out, int outSize)
{
    // Bad arguments are refused before the factory is built, so they get
    // their own codes even where no crypto environment exists.
    CryptoError_t rc = VqHostKeyCheckEncryptArgs(secret, out, outSize);
    if (rc == CRYPTO_SUCCESS)
        rc = withFactory([&](CCryptoFactory& factory) {
            return VqHostKeyEncryptWith(factory, VqLoadTokenHostKey, secret, out, outSize);
        });
    // The core routines zero out on their own failures, but a refused argument or a factory that
    // cannot be built does not reach them.
    if (rc != CRYPTO_SUCCESS)
        zeroOut(out, outSize);
    return rc;
}

CryptoError_t VqHostKeyDecryptTaggedString(const char* text, char* out, int outSize)
{
    CryptoError_t rc = VqHostKeyCheckDecryptArgs(text, out, outSize);
    if (rc == CRYPTO_SUCCESS)
        rc = withFactory([&](CCryptoFactory& factory) {
            return VqHostKeyDecryptWith(factory, VqLoadTokenHostKey, text, out, outSize);
        });
    if (rc != CRYPTO_SUCCESS)
        zeroOut(out, outSize);
    return rc;
}

CryptoError_t VqHostKeyCreate(int which)
{
    return withFactory([&](CCryptoFactory& factory) { return provision(factory, which); });
}
