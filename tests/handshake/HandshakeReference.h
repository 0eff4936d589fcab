#ifndef HANDSHAKE_REFERENCE_H
#define HANDSHAKE_REFERENCE_H

// Independent computations (OpenSSL, outside the toolkit) of what the two
// sides of the handshake must send, so the tests do not check the library
// against itself.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "SessionCipherReference.h"

namespace ref {

using Bytes = std::vector<unsigned char>;

inline Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Digest(const EVP_MD* md, const Bytes& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    return Bytes(out, out + length);
}

inline Bytes Md5(const Bytes& data) { return Digest(EVP_md5(), data); }
inline Bytes Sha1(const Bytes& data) { return Digest(EVP_sha1(), data); }
inline Bytes Sha256(const Bytes& data) { return Digest(EVP_sha256(), data); }

inline Bytes Fold(const Bytes& wide)
{
    Bytes half(wide.size() / 2);
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = wide[i] ^ wide[i + half.size()];
    return half;
}

/* The AES hello MAC: the folded SHA-256 of the secret keys the HMAC with
   its first 2 bytes only; the HMAC is folded in turn. */
inline Bytes HelloMac(const std::string& secret, const Bytes& covered)
{
    Bytes key = Fold(Sha256(Of(secret)));
    key.resize(2);
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), covered.data(), covered.size(), mac,
         &length);
    return Fold(Bytes(mac, mac + length));
}

/* The handshake key-encryption key: SHA-256 over counter 1, the secret,
   label 13 (low byte first), CR and SR; its first 16 bytes. */
inline Bytes Kek(const std::string& secret, const Bytes& cr, const Bytes& sr)
{
    Bytes input = {0, 0, 0, 1};
    input = Join(input, Of(secret));
    input = Join(input, Bytes{13, 0});
    input = Join(Join(input, cr), sr);
    Bytes kek = Sha256(input);
    kek.resize(16);
    return kek;
}

/* RFC 3394 key wrap (or unwrap) of whole 8-byte blocks, at least two;
   empty when OpenSSL refuses (a failed integrity check included). */
inline Bytes AesWrap(bool wrap, const Bytes& kek, const Bytes& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(data.size() + 16);
    int length = 0;
    int final = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, wrap) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + length, &final) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(length + final) : 0);
    return out;
}

/* RC2-CBC with PKCS padding, a 24-byte key at effective bits, in either
   direction. Empty when OpenSSL refuses (wrong padding included). */
inline Bytes Rc2Cbc(bool encrypt, const Bytes& key, unsigned int bits, const Bytes& iv, const Bytes& in)
{
    return RefCipher("RC2-CBC", encrypt, key, iv, in, true, bits);
}

/* The legacy key protection: RC2 key SHA-1(secret || SR) padded with zeros
   to 24 bytes, IV = SR bytes 8-15. */
inline Bytes LegacyProtect(bool encrypt, const std::string& secret, const Bytes& sr, unsigned int bits,
                           const Bytes& in)
{
    Bytes key = Sha1(Join(Of(secret), sr));
    key.resize(24, 0);
    return Rc2Cbc(encrypt, key, bits, Bytes(sr.begin() + 8, sr.end()), in);
}

} // namespace ref

#endif
