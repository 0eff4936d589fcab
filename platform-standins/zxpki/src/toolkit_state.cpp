/*
 * Keeps one process-wide state that the toolkit functions share: a count of open initialisations,
 * the FIPS-only setting and the algorithms fetched into a private OpenSSL context. The first
 * successful toolkit_initialise builds the context; toolkit_terminate only lowers the count, so a
 * later initialisation reuses what was built. A static releaser frees the OpenSSL objects at exit
 * or unload.
 */
#include "toolkit_state.h"

#include <atomic>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "call_guard.h"
#include "lumiqex_ops.h"

namespace zxstandin {
namespace {

// The lock serialises initialising, terminating and releasing. The two atomics are also read
// without it, by toolkit_initialised and toolkit_mode; the algorithms are read without it too, so
// they must not change while the toolkit is in use.
struct ToolkitState {
    std::mutex lock;
    std::atomic<int> initialisations{0};
    std::atomic<int> fipsOnly{0};
    bool built = false;
    Algorithms algorithms;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
};

// Constant-initialised, so it exists before any call.
ToolkitState g_state;

ToolkitState& state()
{
    return g_state;
}

// Also handles a half-built state, because the free functions accept null and the providers are
// tested first. The order matters: fetched algorithms go before their providers, and the context
// goes last. Resetting the pointers makes a second run harmless and lets a build be tried again.
void free_algorithms(ToolkitState& s)
{
    Algorithms& a = s.algorithms;
    EVP_MD_free(a.md5);
    EVP_MD_free(a.sha1);
    EVP_MD_free(a.sha256);
    EVP_MAC_free(a.hmac);
    for (EVP_CIPHER* c :
         {a.aes128_cbc, a.aes128_ecb, a.rc2_cbc, a.rc2_ecb, a.des3_cbc, a.des3_ecb, a.rc4})
        EVP_CIPHER_free(c);
    if (s.legacyProvider != nullptr)
        OSSL_PROVIDER_unload(s.legacyProvider);
    if (s.defaultProvider != nullptr)
        OSSL_PROVIDER_unload(s.defaultProvider);
    OSSL_LIB_CTX_free(a.libctx);
    a = Algorithms();
    s.legacyProvider = nullptr;
    s.defaultProvider = nullptr;
    s.built = false;
}

// Its destructor releases the OpenSSL objects: at exit, or when the library
// is unloaded. Made once OpenSSL is initialised, so that at exit it runs
// before OpenSSL's own clean-up, which was registered first.
struct AlgorithmsReleaser {
    ~AlgorithmsReleaser()
    {
        ToolkitState& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        free_algorithms(s);
    }
};

// A private library context keeps the legacy provider (RC2, RC4) out of the
// host's own use of OpenSSL.
bool build_algorithms(ToolkitState& s)
{
    Algorithms& a = s.algorithms;
    a.libctx = OSSL_LIB_CTX_new();
    if (a.libctx == nullptr)
        return false;
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
    // both must be named.
    s.defaultProvider = OSSL_PROVIDER_load(a.libctx, "default");
    s.legacyProvider = OSSL_PROVIDER_load(a.libctx, "legacy");
    if (s.defaultProvider == nullptr || s.legacyProvider == nullptr)
        return false;
    a.md5 = EVP_MD_fetch(a.libctx, "MD5", nullptr);
    a.sha1 = EVP_MD_fetch(a.libctx, "SHA1", nullptr);
    a.sha256 = EVP_MD_fetch(a.libctx, "SHA256", nullptr);
    a.hmac = EVP_MAC_fetch(a.libctx, "HMAC", nullptr);
    a.aes128_cbc = EVP_CIPHER_fetch(a.libctx, "AES-128-CBC", nullptr);
    a.aes128_ecb = EVP_CIPHER_fetch(a.libctx, "AES-128-ECB", nullptr);
    a.rc2_cbc = EVP_CIPHER_fetch(a.libctx, "RC2-CBC", nullptr);
    a.rc2_ecb = EVP_CIPHER_fetch(a.libctx, "RC2-ECB", nullptr);
    a.des3_cbc = EVP_CIPHER_fetch(a.libctx, "DES-EDE3-CBC", nullptr);
    a.des3_ecb = EVP_CIPHER_fetch(a.libctx, "DES-EDE3-ECB", nullptr);
    a.rc4 = EVP_CIPHER_fetch(a.libctx, "RC4", nullptr);
    return a.md5 && a.sha1 && a.sha256 && a.hmac && a.aes128_cbc && a.aes128_ecb && a.rc2_cbc &&
           a.rc2_ecb && a.des3_cbc && a.des3_ecb && a.rc4;
}

} // namespace

int toolkit_initialise(int fipsOnly)
{
    ToolkitState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // The mode is fixed only while an initialisation is open; once the count is back to 0 the next
    // caller may choose the other one.
    if (s.initialisations.load() > 0 && s.fipsOnly.load() != fipsOnly)
        return LUMIQEX_ERR_STATE;
    if (!s.built) {
        OpensslErrorScope errors;
        if (OPENSSL_init_crypto(0, nullptr) != 1)
            return LUMIQEX_ERR_CRYPTO;
        // Constructed once even if the build below fails and is retried later; releasing an empty
        // state does nothing.
        static AlgorithmsReleaser releaser;
        if (!build_algorithms(s)) {
            free_algorithms(s);
            return LUMIQEX_ERR_CRYPTO;
        }
        s.built = true;
    }
    // Reached only with a complete build, so a failed call changes neither the mode nor the count.
    s.fipsOnly.store(fipsOnly);
    s.initialisations.fetch_add(1);
    return 0;
}

int toolkit_terminate()
{
    ToolkitState& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.initialisations.load() <= 0)
        return LUMIQEX_ERR_FAILED;
    // The algorithms stay in place because keys and contexts made earlier may still need them.
    s.initialisations.fetch_sub(1);
    return 0;
}

bool toolkit_initialised()
{
    return state().initialisations.load() > 0;
}

int toolkit_mode()
{
    return state().fipsOnly.load() ? LUMIQEX_LIB_FIPS_ONLY : LUMIQEX_LIB_NORMAL;
}

const Algorithms& algorithms()
{
    return state().algorithms;
}

const EVP_MD* digest_for(int algorithm)
{
    const Algorithms& a = algorithms();
    switch (algorithm) {
    case LUMIQEX_ALG_SHA1:
        return a.sha1;
    case LUMIQEX_ALG_MD5:
        return a.md5;
    case LUMIQEX_ALG_SHA256:
        return a.sha256;
    // Callers must be ready for null when the number is unknown.
    default:
        return nullptr;
    }
}

} // namespace zxstandin
