#ifndef VQ_CRYPTO_PROVIDER_TLI_H
#define VQ_CRYPTO_PROVIDER_TLI_H

#include "lumiqex_ops.h"
#include "vq_export.h"

/* The session cipher of one policy-server connection: it turns each packet
   into one record and back. The agent keys it as the initiator, the server
   as the responder. Every failure of Encrypt or Decrypt sets the length to 0
   (which is also what an unkeyed cipher produces); both return the new
   length as well. A cipher belongs to one connection and is used by one
   thread at a time. The input and output of Encrypt and Decrypt must not
   overlap. */
class VQ_EXPORT CCryptoProviderTLI {
public:
    CCryptoProviderTLI();
    virtual ~CCryptoProviderTLI();

    CCryptoProviderTLI(const CCryptoProviderTLI&) = delete;
    CCryptoProviderTLI& operator=(const CCryptoProviderTLI&) = delete;

    /* Keys the cipher from the handshake's key and IV blobs (each must hold
       the bytes its own length fields announce). keyBits is 128, or 56 for
       short keys. Returns 0 when keyed; callers rely on Encrypt/Decrypt. */
    virtual int SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob,
                              int keyBits, int isInitiator) = 0;
    /* length in: the plaintext length; out: the record length. out needs
       EncryptionResultSize(length) bytes. */
    virtual int Encrypt(unsigned char* in, int& length, unsigned char* out) = 0;
    /* length in: the record length; out: the plaintext length. out needs
       length bytes. */
    virtual int Decrypt(unsigned char* in, int& length, unsigned char* out) = 0;
    /* The largest record Encrypt can produce for n plaintext bytes; -1 when
       that would not fit an int. */
    virtual int EncryptionResultSize(int n) = 0;
    /* The toolkit seeds itself: the seed bytes are only wiped. */
    virtual void SetRandomSeed(unsigned char* seed, int length);
    /* n random bytes from the toolkit; 0, or the toolkit's negative result
       (the bytes are then unusable). */
    virtual int GetRandomBytes(int n, unsigned char* out);

protected:
    /* Releases both cipher contexts left from an earlier keying. */
    void ReleaseContexts();
    /* n + overhead (overhead alone for n < 0), or -1 past an int: the
       record size of a cipher that adds at most overhead bytes. */
    static int RecordSizeWithOverhead(int n, int overhead);

    int ready;
    lumiqex_crypt_ctx* encryptContext;
    lumiqex_crypt_ctx* decryptContext;
    lumiqex_key* key;
};

#endif
