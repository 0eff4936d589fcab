// The layout of the toolkit's opaque objects.
#ifndef ZXPKI_STANDIN_TOOLKIT_OBJECTS_H
#define ZXPKI_STANDIN_TOOLKIT_OBJECTS_H

#include <cstdint>

#include <openssl/evp.h>

#include "secret_bytes.h"

namespace zxstandin {

enum class KeyKind { Aes128, Rc2, Rc4, Des3, Hmac, PrivateKey };

} // namespace zxstandin

// Settings that shape later imports; keys keep their own copy.
struct lumiqex_keygen_s {
    int rc2_effective_bits = 0; // 0: the key's own length
    int hmac_bits = -1;         // -1: every byte given
};

struct lumiqex_key_s {
    zxstandin::KeyKind kind = zxstandin::KeyKind::Aes128;
    zxstandin::SecretBytes value; // raw key bytes, or the DER PKCS#8 form
    int rc2_effective_bits = 0;
    EVP_PKEY* pkey = nullptr; // private keys only
    ~lumiqex_key_s() { EVP_PKEY_free(pkey); }
};

struct lumiqex_digest_ctx_s {
    EVP_MD_CTX* md = nullptr;
    bool finished = false;
    ~lumiqex_digest_ctx_s() { EVP_MD_CTX_free(md); }
};

struct lumiqex_hmac_ctx_s {
    EVP_MAC_CTX* mac = nullptr;
    bool finished = false;
    ~lumiqex_hmac_ctx_s() { EVP_MAC_CTX_free(mac); }
};

struct lumiqex_crypt_ctx_s {
    EVP_CIPHER_CTX* evp = nullptr;
    bool encrypting = true;
    bool padding = false;
    bool finished = false;
    int block = 1;         // 1 for the RC4 stream
    std::int64_t held = 0; // input bytes inside the context not yet written out
    ~lumiqex_crypt_ctx_s() { EVP_CIPHER_CTX_free(evp); }
};

struct lumiqex_sign_ctx_s {
    EVP_MD_CTX* md = nullptr;
    ~lumiqex_sign_ctx_s() { EVP_MD_CTX_free(md); }
};

#endif
