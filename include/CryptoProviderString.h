#ifndef VQ_CRYPTO_PROVIDER_STRING_H
#define VQ_CRYPTO_PROVIDER_STRING_H

#include "CryptoProviderSession.h"
#include "vq_export.h"

/* A generic string cipher over the TEA string forms (see VqTea.h) under
   the first 16 bytes of a key block. Refused in FIPS ONLY mode like TEA
   itself: the output comes back empty. */
class VQ_EXPORT CCryptoProviderString {
public:
    explicit CCryptoProviderString(CryptoProvider_Session_t& record);
    virtual ~CCryptoProviderString();

    CCryptoProviderString(const CCryptoProviderString&) = delete;
    CCryptoProviderString& operator=(const CCryptoProviderString&) = delete;

    /* Copies the block's first 16 bytes as the key. */
    virtual void SetSessionKey(const unsigned char* block);
    /* out needs 16 characters per started 8 characters of text, plus one. */
    virtual void Encrypt(const char* text, char* out);
    virtual void Decrypt(const char* text, char* out, int outSize);

private:
    unsigned char m_key[16];
};

#endif
