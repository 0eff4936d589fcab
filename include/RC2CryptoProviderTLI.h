#ifndef VQ_RC2_CRYPTO_PROVIDER_TLI_H
#define VQ_RC2_CRYPTO_PROVIDER_TLI_H

#include "CryptoProviderSession.h"
#include "CryptoProviderTLI.h"

/* RC2-CBC with PKCS#7 fill, one key (the first 24 bytes of keyBlob, at keyBits
   effective bits) and one fixed IV (ivBlob's first 8 bytes) for both
   directions; every record starts a fresh chain. No MAC. */
class VQ_EXPORT CRC2CryptoProviderTLI : public CCryptoProviderTLI {
public:
    enum { KeySize = 24, IvSize = 8 };

    CRC2CryptoProviderTLI();
    /* Keyed at once from a key block, as the responder. */
    CRC2CryptoProviderTLI(CryptoProvider_Session_t& block, unsigned char* iv, int keyBits, int);
    ~CRC2CryptoProviderTLI() override;

    int SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob, int keyBits,
                      int isInitiator) override;
    int Encrypt(unsigned char* in, int& length, unsigned char* out) override;
    int Decrypt(unsigned char* in, int& length, unsigned char* out) override;
    int EncryptionResultSize(int n) override;

private:
    unsigned char iv[IvSize];
};

#endif
