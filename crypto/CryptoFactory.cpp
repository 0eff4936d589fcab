#include "CryptoFactory.h"

#include <memory>
#include <new>

#include "CryptoPromptLoop.h"
#include "LumiqCryptoProvider.h"
#include "VqSecureZero.h"

namespace {

const char kEnvironmentLibrary[] = "vqgda";
constexpr int kPromptBufferSize = 64;

// Holds the shared environment between AcquirePtr and ReleasePtr, so an
// exception cannot leave the companion's set lock taken.
class EnvironmentAccess {
public:
    explicit EnvironmentAccess(CCryptoGlobal& global) : m_global(global), m_env(global.AcquirePtr()) {}
    ~EnvironmentAccess()
    {
        try {
            m_global.ReleasePtr();
        } catch (const CCryptoExc&) {
        }
    }
    EnvironmentAccess(const EnvironmentAccess&) = delete;
    EnvironmentAccess& operator=(const EnvironmentAccess&) = delete;

    CryptoEnv_t* env() const { return m_env; }

private:
    CCryptoGlobal& m_global;
    CryptoEnv_t* m_env;
};

CCryptoGlobal& global()
{
    if (CCryptoGlobal::s_pGlobal == nullptr)
        throw CCryptoExc(CRYPTO_ERR_NOT_INITIALISED);
    return *CCryptoGlobal::s_pGlobal;
}

bool supports(CCryptoKey* o, CryptoKeyType_t t) { return o->IsSupportedKeyType(t); }
bool supports(CCryptoCipher* o, CryptoCipher_t t) { return o->IsSupportedAlgorithm(t); }
bool supports(CCryptoHash* o, CryptoHash_t t) { return o->IsSupportedType(t); }
bool supports(CCryptoRandom* o, CryptoRandom_t t) { return o->IsSupportedType(t); }

}  // namespace

CCryptoFactory::CCryptoFactory()
    : m_defaultProvider(nullptr), m_primaryProvider(nullptr), m_tokenObjectProvider(nullptr),
      m_token(nullptr)
{
    std::unique_ptr<CCryptoGlobal> joined;
    try {
        joined.reset(new CCryptoGlobal(kEnvironmentLibrary));
    } catch (const std::bad_alloc&) {
        throw CCryptoExc(CRYPTO_ERR_CREATE);
    }
    joined->Initialize();
    {
        EnvironmentAccess access(*joined);
        CryptoEnv_t* env = access.env();
        if (env == nullptr)
            throw CCryptoExc(CRYPTO_ERR_UNAVAILABLE);
        // The first library of the process brings the toolkit provider.
        if (env->defaultProvider == nullptr && env->primaryProvider == nullptr) {
            CLUMIQCryptoProvider& toolkit = theLUMIQCryptoProvider();
            toolkit.m_providerKind = CRYPTO_PROVIDER_TOOLKIT;
            toolkit.m_classType = CRYPTO_CLASS_PROVIDER;
            toolkit.m_provider = &toolkit;
            env->defaultProvider = &toolkit;
            // A toolkit that cannot start makes every object answer 2.
            toolkit.Initialize(nullptr);
        }
        CopyFrom(*env);
    }
    CCryptoGlobal::s_pGlobal = joined.release();
}

CCryptoFactory::~CCryptoFactory()
{
    delete CCryptoGlobal::s_pGlobal;
    CCryptoGlobal::s_pGlobal = nullptr;
}

void CCryptoFactory::CopyFrom(const CryptoEnv_t& env)
{
    m_defaultProvider = env.defaultProvider;
    m_primaryProvider = env.primaryProvider;
    m_tokenObjectProvider = env.tokenObjectProvider;
    m_token = env.token;
}

void CCryptoFactory::CheckInit()
{
    if (m_primaryProvider != nullptr)
        return;
    EnvironmentAccess access(global());
    if (access.env() != nullptr)
        CopyFrom(*access.env());
}

CCryptoObject* CCryptoFactory::ConstructNewObject(CCryptoProvider* provider, CryptoClassType_t type)
{
    CCryptoObject* made = nullptr;
    try {
        made = provider->AllocateNewObject(type);
    } catch (...) {
        return nullptr;
    }
    if (made != nullptr) {
        made->m_providerKind = provider->m_providerKind;
        made->m_classType = type;
        made->m_provider = provider;
    }
    return made;
}

template <typename Object, typename Type>
Object* CCryptoFactory::NewObject(CryptoClassType_t classType, Type type)
{
    try {
        CheckInit();
    } catch (const CCryptoExc&) {
        return nullptr;
    }
    CCryptoProvider* const providers[] = {m_primaryProvider, m_defaultProvider};
    for (CCryptoProvider* provider : providers) {
        if (provider == nullptr)
            continue;
        CCryptoObject* made = ConstructNewObject(provider, classType);
        Object* object = dynamic_cast<Object*>(made);
        if (object == nullptr) {
            delete made;
            continue;
        }
        if (!supports(object, type)) {
            delete object;
            continue;
        }
        if (object->Init(type, m_token) == CRYPTO_SUCCESS)
            return object;
        delete object;
        return nullptr;
    }
    return nullptr;
}

CCryptoKey* CCryptoFactory::NewKey(CryptoKeyType_t type)
{
    return NewObject<CCryptoKey>(CRYPTO_CLASS_KEY, type);
}

CCryptoCipher* CCryptoFactory::NewCipher(CryptoCipher_t type)
{
    return NewObject<CCryptoCipher>(CRYPTO_CLASS_CIPHER, type);
}

CCryptoHash* CCryptoFactory::NewHash(CryptoHash_t type)
{
    return NewObject<CCryptoHash>(CRYPTO_CLASS_HASH, type);
}

CCryptoRandom* CCryptoFactory::NewRandom(CryptoRandom_t type)
{
    return NewObject<CCryptoRandom>(CRYPTO_CLASS_RANDOM, type);
}

CCryptoTokenObject* CCryptoFactory::NewTokenObject()
{
    try {
        CheckInit();
    } catch (const CCryptoExc&) {
        return nullptr;
    }
    CCryptoProvider* provider = m_tokenObjectProvider;
    if (provider == nullptr)
        return nullptr;
    CCryptoObject* made = ConstructNewObject(provider, CRYPTO_CLASS_TOKEN_OBJECT);
    CCryptoTokenObject* object = dynamic_cast<CCryptoTokenObject*>(made);
    if (object == nullptr || object->Init(m_token) != CRYPTO_SUCCESS) {
        delete made;
        return nullptr;
    }
    return object;
}

CCryptoToken* CCryptoFactory::GetTokenPtr()
{
    try {
        CheckInit();
    } catch (const CCryptoExc&) {
        return nullptr;
    }
    return m_token;
}

CryptoError_t CCryptoFactory::Initialize(CryptoProvider_t kind, char* /*libraryPath*/,
                                         char* /*tokenLabel*/, char* /*passphrase*/)
{
    try {
        EnvironmentAccess access(global());
        CryptoEnv_t* env = access.env();
        if (env == nullptr)
            return CRYPTO_ERR_UNAVAILABLE;
        if (env->primaryProvider != nullptr)
            return CRYPTO_ERR_ALREADY;
        switch (kind) {
        case CRYPTO_PROVIDER_TOOLKIT:
            env->primaryProvider = env->defaultProvider;
            env->defaultProvider = nullptr;
            env->tokenObjectProvider = nullptr;
            env->token = nullptr;
            break;
        case CRYPTO_PROVIDER_PKCS11:
            // This library carries no token provider: nothing changes.
            break;
        default:
            return CRYPTO_ERR_UNSUPPORTED_TYPE;
        }
        CopyFrom(*env);
        return CRYPTO_SUCCESS;
    } catch (const CCryptoExc& e) {
        return static_cast<CryptoError_t>(e.Error());
    }
}

CryptoError_t CCryptoFactory::InitializeWithPromptReturnPwd(CryptoProvider_t kind, char* libraryPath,
                                                            char* tokenLabel,
                                                            CryptoPassphraseCallback_t callback,
                                                            int tries, char* passphrase, int size)
{
    return VqRunPassphraseLoop(callback, tries, passphrase, size, [&](char* text) {
        return Initialize(kind, libraryPath, tokenLabel, text);
    });
}

CryptoError_t CCryptoFactory::InitializeWithPrompt(CryptoProvider_t kind, char* libraryPath,
                                                   char* tokenLabel,
                                                   CryptoPassphraseCallback_t callback, int tries)
{
    char passphrase[kPromptBufferSize];
    const CryptoError_t rc = InitializeWithPromptReturnPwd(kind, libraryPath, tokenLabel, callback,
                                                           tries, passphrase, sizeof passphrase);
    VqSecureZero(passphrase, sizeof passphrase);
    return rc;
}

CryptoError_t CCryptoFactory::Finalize()
{
    try {
        EnvironmentAccess access(global());
        CryptoEnv_t* env = access.env();
        if (env == nullptr)
            return CRYPTO_ERR_UNAVAILABLE;
        if (env->token != nullptr) {
            env->token->Finalize();
            delete env->token;
            env->token = nullptr;
        }
        env->tokenObjectProvider = nullptr;
        if (env->primaryProvider != nullptr) {
            if (env->defaultProvider != nullptr)
                env->primaryProvider->Finalize();
            else
                env->defaultProvider = env->primaryProvider;
            env->primaryProvider = nullptr;
        }
        CopyFrom(*env);
        return CRYPTO_SUCCESS;
    } catch (const CCryptoExc& e) {
        return static_cast<CryptoError_t>(e.Error());
    }
}

CCryptoFactory& theCryptoFactory()
{
    static CCryptoFactory factory;
    return factory;
}
