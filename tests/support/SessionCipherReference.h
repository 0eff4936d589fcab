#ifndef SESSION_CIPHER_REFERENCE_H
#define SESSION_CIPHER_REFERENCE_H

// Independent references (OpenSSL, outside the toolkit path) for the record
// layouts of the session ciphers.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void LoadReferenceProviders()
{
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
}

/* One cipher pass over in. keyLength/rc2Bits matter for RC2 and RC4 only;
   an empty result means OpenSSL refused. */
inline Bytes RefCipher(const char* name, bool encrypt, const Bytes& key, const Bytes& iv,
                       const Bytes& in, bool padding, unsigned int rc2Bits = 0)
{
    LoadReferenceProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0;
    int fin = 0;
    bool ok = cipher != nullptr && ctx != nullptr &&
              EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1;
    size_t keyLength = key.size();
    OSSL_PARAM params[3];
    int count = 0;
    params[count++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
    if (rc2Bits != 0)
        params[count++] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
    params[count] = OSSL_PARAM_construct_end();
    ok = ok && EVP_CIPHER_CTX_set_params(ctx, params) == 1 &&
         EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                            encrypt ? 1 : 0, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
         EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok)
        return {};
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

inline Bytes RefHmacSha256(const Bytes& key, const Bytes& data)
{
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &len);
    return Bytes(mac, mac + len);
}

inline Bytes RefSha1(const Bytes& data)
{
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), d);
    return Bytes(d, d + sizeof d);
}

#endif
