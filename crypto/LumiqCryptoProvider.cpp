/*
 * Puts the toolkit behind a provider interface: it starts the toolkit, hands out the key, cipher,
 * hash and random objects, and shares one provider instance. Initialize settles the FIPS mode
 * before it takes the lock shared with Vq_LumiqPrep, and both record a successful start in the
 * same status flag, so whichever runs first does the work for the other.
 */
#include "LumiqCryptoProvider.h"

#include <new>

#include "KivLock.h"
#include "LumiqPrep.h"
#include "VqFips140Mode.h"
#include "VqProcessLocks.h"

// The toolkit initialisation state kept by Vq_LumiqPrep.
extern int g_bLumiqInitedStatus;

CLUMIQCryptoProvider::~CLUMIQCryptoProvider() = default;

CryptoError_t CLUMIQCryptoProvider::Initialize(char* /*libraryPath*/)
{
    CVqFips140Mode::resolveSetting();
    CVqFips140Mode::PublishToSharedLib();

    KivAutoLock guard(lumiqInitLock);
    // A toolkit that Vq_LumiqPrep already started is not started twice:
    // each start needs its own termination, and VqCryptoTerminate ends one.
    if (__atomic_load_n(&g_bLumiqInitedStatus, __ATOMIC_ACQUIRE) == VQ_LUMIQ_INITED)
        return CRYPTO_SUCCESS;
    CVqFips140Mode::committedCryptoLib();
    const int fipsOnly = CVqFips140Mode::IsFipsOnly() ? LUMIQEX_LIB_FIPS_ONLY : LUMIQEX_LIB_NORMAL;
    // A failure leaves the status flag as it was, so a later Initialize tries again, even after
    // Vq_LumiqPrep has recorded a failed start.
    if (lumiqex_lib_init_2(LUMIQEX_INTERFACE_VERSION, fipsOnly, nullptr) != 0) {
        lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
        return CRYPTO_ERR_NOT_INITIALISED;
    }
    Vq_ForceLumiqPrepFlag(1);
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoProvider::Finalize()
{
    // Only the shared library is let go here; the toolkit stays started and the status flag stays
    // set.
    CVqFips140Mode::ReleaseSharedLib();
    return CRYPTO_SUCCESS;
}

// The caller owns the new object; an unknown class gives null.
CCryptoObject* CLUMIQCryptoProvider::AllocateNewObject(CryptoClassType_t type)
{
    switch (type) {
    case CRYPTO_CLASS_PROVIDER:
        return new CLUMIQCryptoProvider;
    case CRYPTO_CLASS_KEY:
        return new CLUMIQCryptoKey;
    case CRYPTO_CLASS_CIPHER:
        return new CLUMIQCryptoCipher;
    case CRYPTO_CLASS_HASH:
        return new CLUMIQCryptoHash;
    case CRYPTO_CLASS_RANDOM:
        return new CLUMIQCryptoRandom;
    default:
        return nullptr;
    }
}

bool CLUMIQCryptoProvider::ImplementsToken()
{
    return false;
}

CLUMIQCryptoProvider& theLUMIQCryptoProvider()
{
    static CLUMIQCryptoProvider provider;
    return provider;
}
