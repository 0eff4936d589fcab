#ifndef VQ_LUMIQ_CRYPTO_PROVIDER_H
#define VQ_LUMIQ_CRYPTO_PROVIDER_H

#include "CryptoObjects.h"
#include "lumiqex_ops.h"
#include "vq_export.h"

/* The default crypto provider: objects computed by the PKI toolkit. Every
   operation prepares the toolkit first and answers 2 when it is
   unavailable. Keys and ciphers serve RC2, RC4 and 3DES. */

class VQ_EXPORT CLUMIQCryptoKey : public CCryptoKey {
public:
    ~CLUMIQCryptoKey() override;
    /* Records the type; 6 for a type the factory does not hand out (only
       RC2, RC4 and 3DES). A key object made directly may still take an
       AES-128 or PKCS#8 value after that answer. */
    CryptoError_t Init(CryptoKeyType_t type, CCryptoToken* token) override;
    bool IsSupportedKeyType(CryptoKeyType_t type) override;
    CryptoError_t SetKey(DataItem_t* item, bool exportable) override;
    CryptoError_t GetKey(DataItem_t* item) override;
    CryptoError_t GetKeyDigest(CryptoHash_t hash, DataItem_t* item) override;
    CryptoError_t GenerateKey(bool exportable) override;
    /* Toolkit keys never come from a token: 6. */
    CryptoError_t LoadTokenKey(char* label) override;
    /* 5: a toolkit key is never cleared. */
    CryptoError_t Clear() override;

    /* The toolkit key object (null until set). */
    const lumiqex_key* ToolkitKey() const { return m_key; }

private:
    CryptoError_t Import(const unsigned char* raw, uint32_t length);

    lumiqex_key* m_key = nullptr;
};

class VQ_EXPORT CLUMIQCryptoCipher : public CCryptoCipher {
public:
    ~CLUMIQCryptoCipher() override;
    CryptoError_t Init(CryptoCipher_t type, CCryptoToken* token) override;
    bool IsSupportedAlgorithm(CryptoCipher_t type) override;
    /* Borrows the key's toolkit object: the key must be a toolkit key of the
       cipher's algorithm (else 14) and outlive the cipher's operations. */
    CryptoError_t SetKey(CCryptoKey* key) override;
    CryptoError_t EncryptInit(DataItem_t* iv) override;
    CryptoError_t Encrypt(DataItem_t* in, DataItem_t* out) override;
    CryptoError_t EncryptUpdate(DataItem_t* in, DataItem_t* out) override;
    CryptoError_t EncryptFinal(DataItem_t* out) override;
    CryptoError_t DecryptInit(DataItem_t* iv) override;
    CryptoError_t Decrypt(DataItem_t* in, DataItem_t* out) override;
    CryptoError_t DecryptUpdate(DataItem_t* in, DataItem_t* out) override;
    CryptoError_t DecryptFinal(DataItem_t* out) override;

private:
    /* One direction's state. */
    struct Direction {
        bool active = false;
        bool rc4Used = false;
        lumiqex_crypt_ctx* ctx = nullptr;
    };
    CryptoError_t Open(Direction& d, bool encrypting, DataItem_t* iv);
    CryptoError_t Update(Direction& d, DataItem_t* in, DataItem_t* out);
    CryptoError_t Final(Direction& d, DataItem_t* out);
    CryptoError_t Whole(Direction& d, DataItem_t* in, DataItem_t* out);
    void End(Direction& d);

    Direction m_encrypting;
    Direction m_decrypting;
    const lumiqex_key* m_key = nullptr; /* borrowed from the CCryptoKey */
};

class VQ_EXPORT CLUMIQCryptoHash : public CCryptoHash {
public:
    ~CLUMIQCryptoHash() override;
    CryptoError_t Init(CryptoHash_t type, CCryptoToken* token) override;
    bool IsSupportedType(CryptoHash_t type) override;
    /* Opens a digest unless one is active. Update and DigestKey open one
       too when none is active; after DigestFinal the next digest starts
       afresh. */
    CryptoError_t DigestInit() override;
    CryptoError_t DigestUpdate(DataItem_t* item) override;
    CryptoError_t DigestKey(CCryptoKey* key) override;
    /* 19 (item size 0) when item cannot hold the digest; the digest stays
       open then. */
    CryptoError_t DigestFinal(DataItem_t* item) override;
    CryptoError_t Digest(DataItem_t* in, DataItem_t* out) override;

private:
    void Close();

    bool m_active = false;
    lumiqex_digest_ctx* m_ctx = nullptr;
};

class VQ_EXPORT CLUMIQCryptoRandom : public CCryptoRandom {
public:
    ~CLUMIQCryptoRandom() override;
    CryptoError_t Init(CryptoRandom_t type, CCryptoToken* token) override;
    bool IsSupportedType(CryptoRandom_t type) override;
    CryptoError_t AddSeedMaterial(DataItem_t* item) override;
    CryptoError_t GetRandomBytes(DataItem_t* item) override;
};

class VQ_EXPORT CLUMIQCryptoProvider : public CCryptoProvider {
public:
    ~CLUMIQCryptoProvider() override;
    /* Settles and publishes the FIPS mode and initialises the toolkit (13
       when that fails). */
    CryptoError_t Initialize(char* libraryPath) override;
    /* Closes the FIPS companion library. */
    CryptoError_t Finalize() override;
    CCryptoObject* AllocateNewObject(CryptoClassType_t type) override;
    bool ImplementsToken() override;
};

/* The process's toolkit provider. */
VQ_EXPORT CLUMIQCryptoProvider& theLUMIQCryptoProvider();

/* Signs length bytes with a toolkit PKCS#8 private key (SHA-256). On
   success 0, *signature a toolkit buffer the caller releases with
   lumiqex_mem_free, *signatureLength its length. Failures: -2 a bad
   argument or a key without a private value, -66 the toolkit unavailable,
   else the failing toolkit step's negative result (-1 from the final
   step); *signature stays null. */
VQ_EXPORT int CryptoLUMIQ_Sign(CCryptoKey* key, const unsigned char* data, int length,
                               unsigned char** signature, int* signatureLength);

#endif
