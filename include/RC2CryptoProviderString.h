#ifndef VQ_RC2_CRYPTO_PROVIDER_STRING_H
#define VQ_RC2_CRYPTO_PROVIDER_STRING_H

#include <stdint.h>

#include "CryptoProviderSession.h"
#include "vq_export.h"

/* RC2 string cipher: short secrets and agent-key texts to Base64 text and
   back, under key block bytes 0-23 (128 effective key bits), CBC with
   PKCS#7 fill and key bytes 0-7 as the IV.
     plain form:         Base64(RC2-CBC(salt 8 || text))
     authenticated form: Base64(RC2-CBC(HMAC-SHA1(key 0-23, data) || data))
   No operation takes the size of out: Encrypt and EncryptAuth need
   GetLength(n) and AuthGetLength(n) bytes, the decrypting operations at
   least strlen(text) bytes. On failure out is emptied (out[0] = 0), except
   when the toolkit is unavailable. Objects belong to one thread. */
class VQ_EXPORT CRC2CryptoProviderString {
public:
    explicit CRC2CryptoProviderString(CryptoProvider_Session_t& record);
    virtual ~CRC2CryptoProviderString();

    /* Text sizes, terminator included; -1 for a negative or oversized n. */
    static int GetLength(int n);
    static int AuthGetLength(int n);

    /* Salted form of n bytes of text (n 0 means strlen(text)). Every call
       draws a new salt. */
    bool Encrypt(const char* text, char* out, uint32_t n = 0);
    bool EncryptInt(const unsigned char* prefix, int prefixLen, const unsigned char* data, int n,
                    char* out);

    bool EncryptAuth(const unsigned char* data, int n, char* out);
    bool EncryptAuth(const char* text, char* out);

    /* Plaintexts come back NUL-terminated; the second DecryptAuth also
       reports their length. A text that decodes to no bytes fails. */
    bool Decrypt(const char* text, char* out);
    bool DecryptAuth(const char* text, char* out);
    bool DecryptAuth(const char* text, int& n, unsigned char* out);
    bool DecryptInt(const char* text, int& n, unsigned char* out, bool auth);

    /* Writes the agent value, the host-bound key of the stored secret
       forms, into record bytes 0-23 (bytes 24-47 untouched): the built-in
       value XORed with the host-unique bytes. Returns 0. */
    static int GetAgentValue(CryptoProvider_Session_t* record);

private:
    bool nextSalt();

    CryptoProvider_Session_t m_key;
    unsigned char m_saltChain[20];
    bool m_saltValid;
};

#endif
