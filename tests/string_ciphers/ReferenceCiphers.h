#ifndef REFERENCE_CIPHERS_H
#define REFERENCE_CIPHERS_H

// Independent references (OpenSSL, outside the toolkit path) for the byte
// layouts of the string cipher texts, over the session ciphers' reference.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "SessionCipherReference.h"

inline Bytes BytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// CBC through OpenSSL: AES-128 (16-byte key and IV) or RC2 at a 24-byte key
// with 128 effective bits (8-byte IV). Empty when OpenSSL refuses.
inline Bytes RefCbc(bool encrypt, bool rc2, const unsigned char* key, const unsigned char* iv,
                    const Bytes& in, bool padding = true)
{
    return RefCipher(rc2 ? "RC2-CBC" : "AES-128-CBC", encrypt, Bytes(key, key + (rc2 ? 24 : 16)),
                     Bytes(iv, iv + (rc2 ? 8 : 16)), in, padding, rc2 ? 128 : 0);
}

inline Bytes RefHmacSha1(const unsigned char* key, int keyLen, const Bytes& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), key, keyLen, data.data(), data.size(), mac, &macLen);
    return Bytes(mac, mac + macLen);
}

inline std::string RefBase64(const Bytes& data)
{
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Only for texts made by RefBase64 or the library (no white space).
inline Bytes RefUnbase64(const std::string& text)
{
    Bytes out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return {};
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --n;
    out.resize(static_cast<size_t>(n));
    return out;
}

#endif
