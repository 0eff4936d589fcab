#ifndef VQ_CRYPTO_PROVIDER_SESSION_H
#define VQ_CRYPTO_PROVIDER_SESSION_H

/* The 48-byte key block from which the string ciphers are built. How each
   cipher reads it:
     RC2 string cipher: bytes 0-23 the RC2 key (its first 8 also the IV);
     AES string cipher: bytes 0-15 the IV, 16-31 the AES-128 key and the
                        MAC key; 32-47 are not read;
     agent value:       bytes 0-23 written. */
#define VQ_SESSION_KEY_BLOCK_SIZE 48

typedef struct CryptoProvider_Session_t {
    unsigned char key[VQ_SESSION_KEY_BLOCK_SIZE];
} CryptoProvider_Session_t;

#ifdef __cplusplus
static_assert(sizeof(CryptoProvider_Session_t) == VQ_SESSION_KEY_BLOCK_SIZE,
              "the key block is exactly 48 raw bytes");
#endif

#endif
