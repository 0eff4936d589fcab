// The toolkit functions behind the dispatch table. Each has exactly the
// signature of the lumiqex_ forwarder that reaches it (checked where the
// table is filled).
#ifndef ZXPKI_STANDIN_STANDIN_OPS_H
#define ZXPKI_STANDIN_STANDIN_OPS_H

#include "lumiqex_ops.h"

namespace zxstandin {

// Calls are counted: each success needs its own lib_term, and while any is open a different
// fipsOnly is refused.
int lib_init_2(int version, int fipsOnly, const char* path);
// Extra arguments are ignored. Fails when no initialisation is left to end.
int lib_term(int version, ...);
int lib_get_mode(int version);
// Checks the version only, so it also works before initialisation and after termination.
int error_clear(int version);
// A wrong version is returned directly and not recorded, so the stored error survives the call.
int error_code(int version);
// Takes buffers returned by key_export and sign_final; null is ignored.
void mem_free(int version, void* buffer);

// Length 0 succeeds and allows a null buffer.
int random_data(int version, void* buffer, int length);
// Has no result: a call with unusable arguments is silently dropped.
void random_seed(int version, const void* seed, int length, double entropy);

// Create a keygen, adjust it, then import; settings affect only the imports that follow. The
// keygen may be released while its keys are still in use.
int create_keygen(int version, lumiqex_keygen** keygen);
void keygen_release(int version, lumiqex_keygen* keygen);
int keygen_rc2_set_effective_keylen(int version, lumiqex_keygen* keygen, int bits);
int keygen_hmac_set_keylen(int version, lumiqex_keygen* keygen, int bits);
// Takes 1 to 16 bytes.
int keygen_imp_aes_128_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key);
// Takes 1 to 128 bytes.
int keygen_import_rc2_key(int version, lumiqex_keygen* keygen, const unsigned char* raw, int length,
                          lumiqex_key** key);
// Takes 1 to 256 bytes.
int keygen_import_rc4_key(int version, lumiqex_keygen* keygen, const unsigned char* raw, int length,
                          lumiqex_key** key);
// Takes exactly 24 bytes.
int keygen_import_des3_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key);
// Takes all bytes given unless keygen_hmac_set_keylen has chosen a length.
int keygen_import_hmac_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key);
// Only LUMIQEX_KEYFMT_P8_DER is supported, and bytes after the structure make the import fail.
int keygen_imp_p8_priv_key(int version, lumiqex_keygen* keygen, const unsigned char* data,
                           int length, int format, lumiqex_key** key);
// Returns the byte count; the caller gives the buffer back through mem_free.
int key_export(int version, const lumiqex_key* key, unsigned char** value);
void key_release(int version, lumiqex_key* key);

int digest_init(int version, int algorithm, lumiqex_digest_ctx** ctx);
int digest_update(int version, lumiqex_digest_ctx* ctx, const void* data, int length);
int digest_final(int version, lumiqex_digest_ctx* ctx, unsigned char* out, int outSize);
void digest_release(int version, lumiqex_digest_ctx* ctx);

int hmac_init(int version, int algorithm, const lumiqex_key* key, lumiqex_hmac_ctx** ctx);
int hmac_update(int version, lumiqex_hmac_ctx* ctx, const void* data, int length);
int hmac_final(int version, lumiqex_hmac_ctx* ctx, unsigned char* out, int outSize);
void hmac_release(int version, lumiqex_hmac_ctx* ctx);

int encrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                 int ivLength, lumiqex_crypt_ctx** ctx);
int decrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                 int ivLength, lumiqex_crypt_ctx** ctx);
int crypt_update(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                 unsigned char* out, int outSize);
int crypt_final(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                unsigned char* out, int outSize);
int crypt_padding_mode(int version, lumiqex_crypt_ctx* ctx, int padding);
void crypt_release(int version, lumiqex_crypt_ctx* ctx);

int base64_encode(int version, const unsigned char* data, int length, char** text, int flags);
int base64_decode(int version, const char* text, int length, unsigned char** data, int flags);

// One signature is one sign_init, any number of sign_update calls and one sign_final.
int sign_init(int version, int algorithm, const lumiqex_key* key, lumiqex_sign_ctx** ctx);
int sign_update(int version, lumiqex_sign_ctx* ctx, const void* data, int length);
// Returns the signature's byte count and frees ctx even on failure; the buffer goes back through
// mem_free.
int sign_final(int version, lumiqex_sign_ctx* ctx, unsigned char** signature);
void sign_release(int version, lumiqex_sign_ctx* ctx);

} // namespace zxstandin

#endif
