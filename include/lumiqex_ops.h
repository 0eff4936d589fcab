/*
 * The PKI toolkit operations the agent library calls, as it calls them.
 *
 * The library reaches the toolkit only through its exported lumiqex_
 * forwarders, which pass every argument unchanged to the function in the
 * toolkit's dispatch table; the toolkit's own functions therefore have exactly
 * these signatures. Every operation takes the interface version
 * (LUMIQEX_INTERFACE_VERSION) first.
 *
 * Results: unless noted, 0 or more is success and a negative value one of the
 * LUMIQEX_ERR_ codes; a failure also leaves the code in the calling thread's
 * error state until lumiqex_error_clear. Functions without a result ignore
 * null objects.
 *
 * Buffers that the toolkit allocates (Base64 results, exported keys,
 * signatures) are released with lumiqex_mem_free, which wipes them first.
 */
#ifndef LUMIQEX_OPS_H
#define LUMIQEX_OPS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version every call carries. */
#define LUMIQEX_INTERFACE_VERSION 337

/* Digest, HMAC and signature algorithms. */
#define LUMIQEX_ALG_SHA1 1
#define LUMIQEX_ALG_MD5 2
#define LUMIQEX_ALG_SHA256 4

/* Digest sizes in bytes. */
#define LUMIQEX_MD5_SIZE 16
#define LUMIQEX_SHA1_SIZE 20
#define LUMIQEX_SHA256_SIZE 32

/*
 * Cipher modes; the algorithm comes from the key object.
 * CBC: AES-128 (16-byte IV), RC2 and 3DES (8-byte IV), PKCS#7 fill.
 * ECB: AES-128, RC2 and 3DES, no IV, PKCS#7 fill unless switched off.
 * AES connection mode: AES-128-CBC with a 16-byte IV, no fill; the chain
 * carries on from one update to the next, so the context is fed whole blocks
 * over its life, and partial blocks are held until the block is complete.
 * RC4: the key stream carries on from one update to the next; no IV.
 */
#define LUMIQEX_MODE_CBC 1024
#define LUMIQEX_MODE_ECB 2048
#define LUMIQEX_MODE_AES_CONNECTION 4096
#define LUMIQEX_MODE_RC4 5120

/* Fill (padding) modes for lumiqex_crypt_padding_mode. */
#define LUMIQEX_PADDING_OFF 0
#define LUMIQEX_PADDING_PKCS7 1

/* Base64 flags: 0 writes one line with no line breaks. */
#define LUMIQEX_BASE64_ONE_LINE 0
/* Lines of 64 characters, each ended by a newline. */
#define LUMIQEX_BASE64_LINES 1

/* Key formats for lumiqex_keygen_imp_p8_priv_key: DER PrivateKeyInfo. */
#define LUMIQEX_KEYFMT_P8_DER 5

/* FIPS-only flag of lumiqex_lib_init_2 and the answer of lumiqex_lib_get_mode. */
#define LUMIQEX_LIB_NORMAL 0
#define LUMIQEX_LIB_FIPS_ONLY 1

/* Error results. */
#define LUMIQEX_ERR_FAILED (-1)        /* general failure; also an empty dispatch slot */
#define LUMIQEX_ERR_ARGUMENT (-2)      /* null object or buffer, bad length or flag */
#define LUMIQEX_ERR_VERSION (-3)       /* interface version other than 337 */
#define LUMIQEX_ERR_NOT_INITIALISED (-4)
#define LUMIQEX_ERR_UNSUPPORTED (-5)   /* algorithm, mode or key type not served */
#define LUMIQEX_ERR_BUFFER_TOO_SMALL (-6)
#define LUMIQEX_ERR_BAD_DATA (-7)      /* wrong fill, partial block, undecodable text, bad key */
#define LUMIQEX_ERR_STATE (-8)         /* context already finished, conflicting initialisation */
#define LUMIQEX_ERR_NO_MEMORY (-9)
#define LUMIQEX_ERR_CRYPTO (-10)       /* the underlying computation failed */

/* Opaque toolkit objects. */
typedef struct lumiqex_keygen_s lumiqex_keygen;
typedef struct lumiqex_key_s lumiqex_key;
typedef struct lumiqex_digest_ctx_s lumiqex_digest_ctx;
typedef struct lumiqex_hmac_ctx_s lumiqex_hmac_ctx;
typedef struct lumiqex_crypt_ctx_s lumiqex_crypt_ctx;
typedef struct lumiqex_sign_ctx_s lumiqex_sign_ctx;

/* --- Library state ------------------------------------------------------ */

/* Initialises the toolkit, in its FIPS-only state when fipsOnly is 1; path
 * names the toolkit's library file and may be null. Each successful call
 * needs one lumiqex_lib_term; while any is outstanding, a call with the other
 * fipsOnly value fails with LUMIQEX_ERR_STATE. */
int lumiqex_lib_init_2(int version, int fipsOnly, const char* path);
/* Ends one initialisation: 0, or -1 when the toolkit was not initialised.
 * The forwarder passes its further arguments on; the toolkit reads none. */
int lumiqex_lib_term(int version, ...);
/* LUMIQEX_LIB_FIPS_ONLY or LUMIQEX_LIB_NORMAL while initialised. */
int lumiqex_lib_get_mode(int version);

/* Clears the calling thread's error state: 0. */
int lumiqex_error_clear(int version);
/* The calling thread's last error result, 0 when none. */
int lumiqex_error_code(int version);

/* Releases a buffer the toolkit allocated, wiping it first; null is ignored. */
void lumiqex_mem_free(int version, void* buffer);

/* --- Random numbers ----------------------------------------------------- */

/* Fills buffer with length random bytes: 0. */
int lumiqex_random_data(int version, void* buffer, int length);
/* Mixes seed material into the generator; entropy estimates its randomness
 * in bytes. The generator seeds itself; the material only adds to it. */
void lumiqex_random_seed(int version, const void* seed, int length, double entropy);

/* --- Key generators and keys ------------------------------------------- */

int lumiqex_create_keygen(int version, lumiqex_keygen** keygen);
void lumiqex_keygen_release(int version, lumiqex_keygen* keygen);
/* Effective RC2 key length, 1 to 1024 bits, for later RC2 imports (default:
 * the key's own length in bits, at most 1024). */
int lumiqex_keygen_rc2_set_effective_keylen(int version, lumiqex_keygen* keygen, int bits);
/* HMAC key length in bits for later HMAC imports: an import then takes the
 * first ceil(bits/8) bytes (default: all bytes given). */
int lumiqex_keygen_hmac_set_keylen(int version, lumiqex_keygen* keygen, int bits);

/* Raw-key imports. AES-128: 1 to 16 bytes, a shorter key zero-filled to 16.
 * RC2: 1 to 128 bytes. RC4: 1 to 256 bytes. 3DES: 24 bytes. HMAC: at least
 * the set key length, or any length when none is set. */
int lumiqex_keygen_imp_aes_128_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                                   int length, lumiqex_key** key);
int lumiqex_keygen_import_rc2_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                                  int length, lumiqex_key** key);
int lumiqex_keygen_import_rc4_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                                  int length, lumiqex_key** key);
int lumiqex_keygen_import_des3_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                                   int length, lumiqex_key** key);
int lumiqex_keygen_import_hmac_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                                   int length, lumiqex_key** key);
/* A PKCS#8 private key; format LUMIQEX_KEYFMT_P8_DER. */
int lumiqex_keygen_imp_p8_priv_key(int version, lumiqex_keygen* keygen, const unsigned char* data,
                                   int length, int format, lumiqex_key** key);

/* The key's value in a toolkit-allocated buffer (*value); returns its length.
 * Raw keys give their bytes (AES-128 always 16), private keys their DER
 * PKCS#8 form. */
int lumiqex_key_export(int version, const lumiqex_key* key, unsigned char** value);
void lumiqex_key_release(int version, lumiqex_key* key);

/* --- Digests and HMACs -------------------------------------------------- */

int lumiqex_digest_init(int version, int algorithm, lumiqex_digest_ctx** ctx);
int lumiqex_digest_update(int version, lumiqex_digest_ctx* ctx, const void* data, int length);
/* Writes the digest into out (outSize bytes of room); returns its length.
 * The context is finished afterwards. */
int lumiqex_digest_final(int version, lumiqex_digest_ctx* ctx, unsigned char* out, int outSize);
void lumiqex_digest_release(int version, lumiqex_digest_ctx* ctx);

/* HMAC (SHA-1 or SHA-256) over an HMAC key object. */
int lumiqex_hmac_init(int version, int algorithm, const lumiqex_key* key, lumiqex_hmac_ctx** ctx);
int lumiqex_hmac_update(int version, lumiqex_hmac_ctx* ctx, const void* data, int length);
int lumiqex_hmac_final(int version, lumiqex_hmac_ctx* ctx, unsigned char* out, int outSize);
void lumiqex_hmac_release(int version, lumiqex_hmac_ctx* ctx);

/* --- Ciphers ------------------------------------------------------------ */

/* Opens a context for the key's algorithm in mode (LUMIQEX_MODE_); iv holds
 * ivLength bytes, exactly the algorithm's block size for CBC and the AES
 * connection mode, none (null, 0) for ECB and RC4. */
int lumiqex_encrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                         int ivLength, lumiqex_crypt_ctx** ctx);
int lumiqex_decrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                         int ivLength, lumiqex_crypt_ctx** ctx);
/* Processes length bytes into out (outSize bytes of room) and returns the
 * count written. With out null nothing is processed and the count that would
 * be written is returned. Partial blocks are held back until complete; when
 * decrypting with fill, the last whole block too, until the final step. */
int lumiqex_crypt_update(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                         unsigned char* out, int outSize);
/* Processes the last length bytes (in may be null with length 0) and ends the
 * operation: the fill is added or checked and removed. Returns the count
 * written; with out null, the count that would be written, and the context
 * stays open. */
int lumiqex_crypt_final(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                        unsigned char* out, int outSize);
/* LUMIQEX_PADDING_OFF or LUMIQEX_PADDING_PKCS7, before the final step. */
int lumiqex_crypt_padding_mode(int version, lumiqex_crypt_ctx* ctx, int padding);
void lumiqex_crypt_release(int version, lumiqex_crypt_ctx* ctx);

/* --- Base64 (RFC 4648) -------------------------------------------------- */

/* *text receives a toolkit-allocated, NUL-terminated text; the result is its
 * length plus one (the terminator counted). flags: LUMIQEX_BASE64_. */
int lumiqex_base64_encode(int version, const unsigned char* data, int length, char** text, int flags);
/* Decodes length characters (white space skipped; "=" padding required and
 * the left-over bits zero) into a toolkit-allocated buffer (*data, followed by
 * a NUL); the result is the decoded length plus one. flags: 0. */
int lumiqex_base64_decode(int version, const char* text, int length, unsigned char** data, int flags);

/* --- Signatures --------------------------------------------------------- */

/* Signs with a private key object (RSA keys: PKCS#1 v1.5) over the digest
 * algorithm (LUMIQEX_ALG_SHA256, or SHA-1). */
int lumiqex_sign_init(int version, int algorithm, const lumiqex_key* key, lumiqex_sign_ctx** ctx);
int lumiqex_sign_update(int version, lumiqex_sign_ctx* ctx, const void* data, int length);
/* *signature receives a toolkit-allocated signature; returns its length, -1
 * on failure. Releases the context either way. */
int lumiqex_sign_final(int version, lumiqex_sign_ctx* ctx, unsigned char** signature);
/* Releases a context that will not reach lumiqex_sign_final. */
void lumiqex_sign_release(int version, lumiqex_sign_ctx* ctx);

#ifdef __cplusplus
}
#endif

#endif /* LUMIQEX_OPS_H */
