#ifndef VQ_AGENT_TLI_CRYPTO_PROVIDER_H
#define VQ_AGENT_TLI_CRYPTO_PROVIDER_H

#include "vq_export.h"

class CCryptoProviderTLI;
class CVqTliBuffer;

/* The session cipher of one connection, owned: installed by the handshake,
   deleted when replaced and with the holder. Every forwarding operation
   needs an installed cipher; without one it produces nothing (length 0, or
   a failure result). */
class VQ_EXPORT CVqAgentTliCryptoProvider {
public:
    /* Results of the buffer forms. */
    enum {
        CRYPT_OK = 0,
        CRYPT_BAD_ARGUMENTS = 1,
        CRYPT_TOO_LONG = 2,
        CRYPT_NO_ROOM = 3,
        CRYPT_EMPTY_RESULT = 4
    };
    enum { DefaultSeedLength = 16 };

    CVqAgentTliCryptoProvider();
    ~CVqAgentTliCryptoProvider();

    CVqAgentTliCryptoProvider(const CVqAgentTliCryptoProvider&) = delete;
    CVqAgentTliCryptoProvider& operator=(const CVqAgentTliCryptoProvider&) = delete;

    /* Deletes the cipher held so far, then owns c. */
    void SetCryptoProvider(CCryptoProviderTLI* c);
    CCryptoProviderTLI* GetCryptoProvider() const { return m_cipher; }

    int SetSessionKey(const unsigned char* keyBlob, const unsigned char* ivBlob, int keyBits,
                      int isInitiator);
    void SetRandomSeed(unsigned char* seed);
    void SetRandomSeed(unsigned char* seed, int length);
    int GetRandomBytes(int n, unsigned char* out);

    /* length becomes the output length, 0 on failure. */
    int Encrypt(unsigned char* in, int& length, unsigned char* out);
    int Decrypt(unsigned char* in, int& length, unsigned char* out);

    /* Encrypts length bytes at in into out's data, growing out as needed.
       *outLength (when given) receives the record length, 0 on failure. */
    int Encrypt(long length, const unsigned char* in, CVqTliBuffer& out, long* outLength);
    /* Decrypts a record into out's data. A record that fails to decrypt
       gives CRYPT_OK with an output length of 0: callers treat an empty
       plaintext as a failed reply. */
    int Decrypt(long length, const unsigned char* in, CVqTliBuffer& out, long* outLength);

private:
    CCryptoProviderTLI* m_cipher;
};

#endif
