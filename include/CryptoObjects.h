#ifndef VQ_CRYPTO_OBJECTS_H
#define VQ_CRYPTO_OBJECTS_H

#include "CryptoTypes.h"
#include "KivLock.h"
#include "vq_export.h"

/* The objects the crypto factory hands out, as a provider makes them. The
   caller owns every object it receives and deletes it; a cipher borrows its
   key's toolkit object, so the key must outlive the cipher's operations. */

class CCryptoProvider;
class CCryptoToken;
class CCryptoTokenObject;

class VQ_EXPORT CCryptoObject {
public:
    CCryptoObject() = default;
    virtual ~CCryptoObject();
    CCryptoObject(const CCryptoObject&) = delete;
    CCryptoObject& operator=(const CCryptoObject&) = delete;

    /* Stamped by the factory when it makes the object. */
    int m_providerKind = CRYPTO_PROVIDER_TOOLKIT; /* a CryptoProvider_t */
    int m_classType = CRYPTO_CLASS_PROVIDER;      /* a CryptoClassType_t */
    CCryptoProvider* m_provider = nullptr;
    /* Set by Init. */
    int m_type = 0;
    CCryptoToken* m_token = nullptr;
};

class VQ_EXPORT CCryptoKey : public CCryptoObject {
public:
    ~CCryptoKey() override;
    virtual CryptoError_t Init(CryptoKeyType_t type, CCryptoToken* token) = 0;
    virtual bool IsSupportedKeyType(CryptoKeyType_t type) = 0;
    /* Imports the raw key value (item->size bytes). */
    virtual CryptoError_t SetKey(DataItem_t* item, bool exportable) = 0;
    /* Copies the key value into item (capacity item->size). */
    virtual CryptoError_t GetKey(DataItem_t* item) = 0;
    virtual CryptoError_t GetKeyDigest(CryptoHash_t hash, DataItem_t* item) = 0;
    virtual CryptoError_t GenerateKey(bool exportable) = 0;
    virtual CryptoError_t LoadTokenKey(char* label) = 0;
    virtual CryptoError_t Clear() = 0;

    bool m_set = false;
    bool m_exportable = false;
};

class VQ_EXPORT CCryptoCipher : public CCryptoObject {
public:
    ~CCryptoCipher() override;
    virtual CryptoError_t Init(CryptoCipher_t type, CCryptoToken* token) = 0;
    virtual bool IsSupportedAlgorithm(CryptoCipher_t type) = 0;
    virtual CryptoError_t SetKey(CCryptoKey* key) = 0;
    virtual CryptoError_t EncryptInit(DataItem_t* iv) = 0;
    /* Update then final into out; out->size becomes the total. */
    virtual CryptoError_t Encrypt(DataItem_t* in, DataItem_t* out) = 0;
    virtual CryptoError_t EncryptUpdate(DataItem_t* in, DataItem_t* out) = 0;
    virtual CryptoError_t EncryptFinal(DataItem_t* out) = 0;
    virtual CryptoError_t DecryptInit(DataItem_t* iv) = 0;
    virtual CryptoError_t Decrypt(DataItem_t* in, DataItem_t* out) = 0;
    virtual CryptoError_t DecryptUpdate(DataItem_t* in, DataItem_t* out) = 0;
    virtual CryptoError_t DecryptFinal(DataItem_t* out) = 0;
};

class VQ_EXPORT CCryptoHash : public CCryptoObject {
public:
    ~CCryptoHash() override;
    virtual CryptoError_t Init(CryptoHash_t type, CCryptoToken* token) = 0;
    virtual bool IsSupportedType(CryptoHash_t type) = 0;
    virtual CryptoError_t DigestInit() = 0;
    virtual CryptoError_t DigestUpdate(DataItem_t* item) = 0;
    /* Feeds the value of an exportable key of the same provider kind. */
    virtual CryptoError_t DigestKey(CCryptoKey* key) = 0;
    /* item->size becomes the digest length. */
    virtual CryptoError_t DigestFinal(DataItem_t* item) = 0;
    virtual CryptoError_t Digest(DataItem_t* in, DataItem_t* out) = 0;
};

class VQ_EXPORT CCryptoRandom : public CCryptoObject {
public:
    ~CCryptoRandom() override;
    virtual CryptoError_t Init(CryptoRandom_t type, CCryptoToken* token) = 0;
    virtual bool IsSupportedType(CryptoRandom_t type) = 0;
    virtual CryptoError_t AddSeedMaterial(DataItem_t* item) = 0;
    virtual CryptoError_t GetRandomBytes(DataItem_t* item) = 0;
    /* Four random bytes as a non-negative int. */
    virtual CryptoError_t GetRandomInt(int* out);
};

class VQ_EXPORT CCryptoProvider : public CCryptoObject {
public:
    ~CCryptoProvider() override;
    virtual CryptoError_t Initialize(char* libraryPath) = 0;
    virtual CryptoError_t Finalize() = 0;
    /* A new object of the class, or null for a class it does not make. */
    virtual CCryptoObject* AllocateNewObject(CryptoClassType_t type) = 0;
    virtual bool ImplementsToken() = 0;

    /* Serialises key generation among the provider's keys. */
    KivLock m_keyGenerationLock;
};

/* A token (hardware or software key store). This library has no token
   provider; the interface is what a token provider would implement. */
class VQ_EXPORT CCryptoToken {
public:
    CCryptoToken() = default;
    virtual ~CCryptoToken();
    CCryptoToken(const CCryptoToken&) = delete;
    CCryptoToken& operator=(const CCryptoToken&) = delete;

    virtual CryptoError_t Finalize() = 0;
    /* Looks up a key object of the type under label into object; 3 when
       none exists. */
    virtual CryptoError_t FindKeyObject(CCryptoTokenObject* object, CryptoKeyType_t type,
                                        const char* label) = 0;
    virtual CryptoError_t GenerateKeyObject(CryptoKeyType_t type, const char* label) = 0;
    /* Exercises a found key object (used for the test key). */
    virtual CryptoError_t TestKeyObject(CCryptoTokenObject* object) = 0;
};

class VQ_EXPORT CCryptoTokenObject : public CCryptoObject {
public:
    ~CCryptoTokenObject() override;
    virtual CryptoError_t Init(CCryptoToken* token);
};

#endif
