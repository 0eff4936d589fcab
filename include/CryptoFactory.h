#ifndef VQ_CRYPTO_FACTORY_H
#define VQ_CRYPTO_FACTORY_H

#include <atomic>

#include "CryptoObjects.h"
#include "CryptoTypes.h"
#include "vq_export.h"

class KivDynaLib;

/* The crypto environment that every library of the process shares through
   the companion library "vqgda". Created with count 1 by the first library,
   counted up by each later one. */
typedef struct CryptoEnv_t {
    int refCount;
    CCryptoProvider* defaultProvider;
    CCryptoProvider* primaryProvider;     /* a token provider, when one is initialised */
    CCryptoProvider* tokenObjectProvider;
    CCryptoToken* token;
} CryptoEnv_t;

/* Access to the shared environment. Every access lies between the
   companion's VqGdapBeginSet, which hands out the shared pointer, and the
   matching VqGdapEndSet, which stores one back. */
class VQ_EXPORT CCryptoGlobal {
public:
    typedef void* (*GetFn)();
    typedef void* (*BeginSetFn)();
    typedef void (*EndSetFn)(void*);

    /* Opens the companion library by base name ("vqgda"). */
    explicit CCryptoGlobal(const char* libraryName);
    virtual ~CCryptoGlobal();
    CCryptoGlobal(const CCryptoGlobal&) = delete;
    CCryptoGlobal& operator=(const CCryptoGlobal&) = delete;

    /* Joins the shared environment, creating it when none exists. Throws
       CCryptoExc 21 without the library or its entries, 15 when the
       environment cannot be allocated. */
    bool Initialize();
    /* Leaves the environment; the last one out frees it. Throws 13 without
       the entries, 21 without an environment. */
    void Finalize();

    /* The shared pointer (null when none); the caller must release it. */
    CryptoEnv_t* AcquirePtr();
    /* Stores back the pointer taken by AcquirePtr. */
    void ReleasePtr();
    /* Publishes env in place of the pointer taken by AcquirePtr. */
    void SetAndReleasePtr(CryptoEnv_t* env);

    static CCryptoGlobal* s_pGlobal;

private:
    bool HasEntries() const;
    void ForgetEntries();

    KivDynaLib* m_library;
    GetFn m_get;
    BeginSetFn m_beginSet;
    EndSetFn m_endSet;
    CryptoEnv_t* m_env; /* taken by the last AcquirePtr */
};

/* Hands out key, cipher, hash and random objects made by the environment's
   primary provider when it supports the type, else by its default one. */
class VQ_EXPORT CCryptoFactory {
public:
    /* Throws CCryptoExc (see theCryptoFactory). */
    CCryptoFactory();
    ~CCryptoFactory();
    CCryptoFactory(const CCryptoFactory&) = delete;
    CCryptoFactory& operator=(const CCryptoFactory&) = delete;

    /* New objects owned by the caller; null when no provider makes the type
       or its Init fails. */
    CCryptoKey* NewKey(CryptoKeyType_t type);
    CCryptoCipher* NewCipher(CryptoCipher_t type);
    CCryptoHash* NewHash(CryptoHash_t type);
    CCryptoRandom* NewRandom(CryptoRandom_t type);
    CCryptoTokenObject* NewTokenObject();
    /* The environment's token (none in this library). */
    CCryptoToken* GetTokenPtr();

    /* Selects the primary provider: 0 on success; 2 no environment; 16 one
       already set; 6 an unknown kind. */
    CryptoError_t Initialize(CryptoProvider_t kind, char* libraryPath, char* tokenLabel,
                             char* passphrase);
    /* Initialize with passphrases asked from callback, at most tries
       attempts (0: no limit; negative: nothing is done). */
    CryptoError_t InitializeWithPrompt(CryptoProvider_t kind, char* libraryPath, char* tokenLabel,
                                       CryptoPassphraseCallback_t callback, int tries);
    /* The same, leaving the accepted passphrase in passphrase (size bytes);
       the buffer is zero-filled on failure. */
    CryptoError_t InitializeWithPromptReturnPwd(CryptoProvider_t kind, char* libraryPath,
                                                char* tokenLabel,
                                                CryptoPassphraseCallback_t callback, int tries,
                                                char* passphrase, int size);
    CryptoError_t Finalize();

private:
    void CheckInit();
    void CopyFrom(const CryptoEnv_t& env);
    CCryptoObject* ConstructNewObject(CCryptoProvider* provider, CryptoClassType_t type);
    template <typename Object, typename Type>
    Object* NewObject(CryptoClassType_t classType, Type type);

    // Refreshed from the environment by any thread while no primary
    // provider is chosen, read by all: atomic, so no lock is needed.
    std::atomic<CCryptoProvider*> m_defaultProvider;
    std::atomic<CCryptoProvider*> m_primaryProvider;
    std::atomic<CCryptoProvider*> m_tokenObjectProvider;
    std::atomic<CCryptoToken*> m_token;
};

/* The process's one factory, built on first use. A failed construction
   throws CCryptoExc: 21 without "vqgda" (library, entries or environment),
   2 without an environment; the next call tries again. */
VQ_EXPORT CCryptoFactory& theCryptoFactory();

#endif
