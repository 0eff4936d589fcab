#ifndef VQ_CRYPTO_TYPES_H
#define VQ_CRYPTO_TYPES_H

#include <stdint.h>

#include "vq_export.h"

/* Results and type codes of the crypto factory, its objects and the
   host-key functions. */

/* The result of every crypto-factory operation (0 success). */
typedef enum CryptoError_t {
    CRYPTO_SUCCESS = 0,
    CRYPTO_ERR_TOOLKIT_CALL = 1,      /* a toolkit call failed */
    CRYPTO_ERR_UNAVAILABLE = 2,       /* toolkit unavailable, or no crypto environment */
    CRYPTO_ERR_NOT_FOUND = 3,         /* object not found */
    CRYPTO_ERR_NOT_SUPPORTED = 5,     /* operation not supported */
    CRYPTO_ERR_UNSUPPORTED_TYPE = 6,  /* unsupported type, algorithm or provider */
    CRYPTO_ERR_NEED_PASSPHRASE = 8,   /* no token, or a passphrase is needed */
    CRYPTO_ERR_BAD_PASSPHRASE = 9,    /* the passphrase was wrong (retry) */
    CRYPTO_ERR_ACTIVE = 12,           /* an operation is already active */
    CRYPTO_ERR_NOT_INITIALISED = 13,  /* not initialised, or environment entries missing */
    CRYPTO_ERR_BAD_ARGUMENT = 14,     /* bad argument, wrong size, or a key of another provider kind */
    CRYPTO_ERR_CREATE = 15,           /* an object could not be created */
    CRYPTO_ERR_ALREADY = 16,          /* already initialised or already set */
    CRYPTO_ERR_NOT_EXPORTABLE = 17,   /* key not exportable */
    CRYPTO_ERR_BUFFER_TOO_SMALL = 19, /* output buffer too small */
    CRYPTO_ERR_NO_ENVIRONMENT = 21    /* environment library missing or environment empty */
} CryptoError_t;

typedef enum CryptoKeyType_t {
    CRYPTO_KEY_RC2 = 0,    /* 24 bytes */
    CRYPTO_KEY_RC4 = 1,    /* 16 bytes */
    CRYPTO_KEY_3DES = 2,   /* 24 bytes */
    CRYPTO_KEY_AES128 = 3, /* 16 bytes */
    CRYPTO_KEY_PKCS8 = 4   /* a DER PKCS#8 private key, any length */
} CryptoKeyType_t;

typedef enum CryptoCipher_t {
    CRYPTO_CIPHER_RC2 = 0,
    CRYPTO_CIPHER_RC4 = 1,
    CRYPTO_CIPHER_3DES = 2
} CryptoCipher_t;

typedef enum CryptoHash_t {
    CRYPTO_HASH_SHA1 = 0,
    CRYPTO_HASH_MD5 = 1,
    CRYPTO_HASH_SHA256 = 2
} CryptoHash_t;

typedef enum CryptoRandom_t {
    CRYPTO_RANDOM_0 = 0,
    CRYPTO_RANDOM_1 = 1
} CryptoRandom_t;

typedef enum CryptoClassType_t {
    CRYPTO_CLASS_PROVIDER = 0,
    CRYPTO_CLASS_TOKEN_OBJECT = 2,
    CRYPTO_CLASS_KEY = 3,
    CRYPTO_CLASS_CIPHER = 4,
    CRYPTO_CLASS_HASH = 5,
    CRYPTO_CLASS_RANDOM = 6
} CryptoClassType_t;

typedef enum CryptoProvider_t {
    CRYPTO_PROVIDER_TOOLKIT = 0,
    CRYPTO_PROVIDER_PKCS11 = 1
} CryptoProvider_t;

/* Bytes in or out: on input size is the length or the capacity, on output
   the number of bytes produced. */
typedef struct DataItem_t {
    unsigned char* data;
    uint32_t size;
} DataItem_t;

/* The passphrase callback of the factory's prompting initialisation:
   previous is 0 on the first call, then the last initialisation result. */
typedef CryptoError_t (*CryptoPassphraseCallback_t)(CryptoError_t previous, char* buffer, int size);

#ifdef __cplusplus

/* Raised only by the crypto factory and its process-wide environment;
   object creation turns it into a missing object, the host-key functions
   into its code. */
class VQ_EXPORT CCryptoExc {
public:
    explicit CCryptoExc(int error) : m_error(error) {}
    virtual ~CCryptoExc();

    int Error() const { return m_error; }

    int m_error; /* a CryptoError_t */
};

#endif

#endif
