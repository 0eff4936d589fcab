#ifndef VQ_AES_CRYPTO_PROVIDER_STRING_H
#define VQ_AES_CRYPTO_PROVIDER_STRING_H

#include "CryptoProviderSession.h"
#include "vq_export.h"

struct lumiqex_key_s;

/* AES string cipher for agent-key texts when FIPS is wanted:
     text = Base64(AES-128-CBC(IV, HMAC-SHA256(macKey, data)[0..27] || data))
   The MAC key is a copy of the AES key, and its byte length is passed to
   the HMAC as a length in bits, so the usual 16-byte key keys the HMAC
   with its first 2 bytes; agents and the policy server exchange texts made
   exactly this way. Objects belong to one thread and are not copied. */
class VQ_EXPORT CAesCryptoProviderString {
public:
    CAesCryptoProviderString();
    /* Init(record+0, record+16, 16, record+32, 16). */
    explicit CAesCryptoProviderString(CryptoProvider_Session_t& record);
    virtual ~CAesCryptoProviderString();

    CAesCryptoProviderString(const CAesCryptoProviderString&) = delete;
    CAesCryptoProviderString& operator=(const CAesCryptoProviderString&) = delete;

    /* 0; -1 iv or key null, keyLen < 16 or macLen > keyLen; -66 toolkit
       unavailable; -42 an exception; else the toolkit's non-zero result.
       The MAC copy is taken from the AES key (macKey is not read). */
    int Init(const unsigned char* iv, const unsigned char* key, int keyLen,
             const unsigned char* macKey, int macLen);

    /* The text size (terminator included) Encrypt needs for n bytes; -1
       when it does not fit an int. */
    static int GetLength(int n);

    /* The text length plus 1; -1 bad arguments or a failure; -66 toolkit
       unavailable; else a toolkit result. text needs GetLength(n) bytes. */
    int Encrypt(const unsigned char* data, int n, char* text);

    /* The plaintext length, plaintext NUL-terminated in out (at least
       strlen(text) bytes); -1 bad arguments, -2 text shorter than 24,
       -5 undecodable or shorter than 32 bytes, -9 no decryption context,
       -11 decryption failed or too short, -13 HMAC failed, -15 MAC
       mismatch, -66 toolkit unavailable. */
    int Decrypt(const char* text, char* out);

private:
    void releaseMacKey();

    lumiqex_key_s* m_key;
    unsigned char m_iv[16];
    unsigned char* m_macKey;
    int m_macKeyLen;
};

#endif
