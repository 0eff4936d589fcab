#ifndef VQ_RC4_CRYPTO_PROVIDER_TLI_H
#define VQ_RC4_CRYPTO_PROVIDER_TLI_H

#include "CryptoProviderTLI.h"

/* RC4 with one key per direction (keyBlob bytes 0-23 and 24-47, cut to the
   key length) and a SHA-1 MAC over an 8-byte MAC secret (ivBlob) and the
   plaintext. A record is RC4(MAC(20 bytes) | plaintext); each direction's key
   stream carries on from record to record. */
class VQ_EXPORT CRC4CryptoProviderTLI : public CCryptoProviderTLI {
public:
    enum { MacSize = 20, MacSecretSize = 8, KeyBlockHalf = 24, MaxPlaintext = 2147483628 - 1 };

    CRC4CryptoProviderTLI();
    ~CRC4CryptoProviderTLI() override;

    int SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob, int keyBits,
                      int isInitiator) override;
    int Encrypt(unsigned char* in, int& length, unsigned char* out) override;
    int Decrypt(unsigned char* in, int& length, unsigned char* out) override;
    int EncryptionResultSize(int n) override;

    /* SHA-1 over the MAC secret followed by length bytes of data into out
       (20 bytes): 0, or the toolkit's negative result. */
    int calculateMac(const unsigned char* data, int length, unsigned char* out);

private:
    lumiqex_key* key2;
    unsigned char macSecret[MacSecretSize];
};

#endif
