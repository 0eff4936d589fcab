#ifndef VQ_AES_CRYPTO_PROVIDER_TLI_H
#define VQ_AES_CRYPTO_PROVIDER_TLI_H

#include "CryptoProviderTLI.h"

/* AES-128 with one key per direction and an HMAC-SHA256 over each record's
   plaintext. A record is the encryption of
       HMAC(32 bytes) | p | p-1 zero bytes | plaintext,
   p = 16 - ((n + 32) mod 16), so every record is whole blocks. The chain of
   each direction carries on from record to record: records must be
   decrypted whole and in the order they were made.

   keyBlob: lenA, key A, lenB, key B (A carries agent to server, B server to
   agent). ivBlob: lenIV, IV, lenMac, MAC key. The server-to-agent direction
   uses the IV masked with VQ_HANDSHAKE_MASK. */
class VQ_EXPORT CAesCryptoProviderTLI : public CCryptoProviderTLI {
public:
    enum { MacSize = 32, BlockSize = 16, MaxPlaintext = 2147483600 - 1 };

    CAesCryptoProviderTLI();
    ~CAesCryptoProviderTLI() override;

    int SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob, int keyBits,
                      int isInitiator) override;
    int Encrypt(unsigned char* in, int& length, unsigned char* out) override;
    int Decrypt(unsigned char* in, int& length, unsigned char* out) override;
    int EncryptionResultSize(int n) override;

private:
    unsigned char macKey[MacSize];
};

#endif
