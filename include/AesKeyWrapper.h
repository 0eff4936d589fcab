#ifndef VQ_AES_KEY_WRAPPER_H
#define VQ_AES_KEY_WRAPPER_H

#include "vq_export.h"

struct lumiqex_key_s;

/* AES key wrap (RFC 3394 under a 16-byte key-encryption key) of a short
   secret behind a salt header, so data of any length fills whole 64-bit
   blocks. The wrapped form is the integrity value A (8 bytes) followed by
   the wrapped plaintext P:
     P[0]        low 4 bits the fill count a, high 4 bits random
     P[1..a]     random bytes
     P[a+1..]    the data
   The large salt rule gives a = 7..14, the small one a = 0..7. A single
   block (8 bytes of P) runs the same six rounds as longer data, which
   standard key-wrap tools refuse; stored secrets and peers rely on it.

   Results: -1 bad arguments or an undecodable text, -2 / -3 unexpected
   toolkit counts while wrapping / unwrapping, -5 integrity check failed
   (wrong key or damaged text), -66 toolkit unavailable, other negative
   values the toolkit's (a failed random draw for the header among them:
   nothing is wrapped with a predictable header). Objects belong to one
   thread and are not copied. */
class VQ_EXPORT CAesKeyWrapper {
public:
    CAesKeyWrapper();
    virtual ~CAesKeyWrapper();

    CAesKeyWrapper(const CAesKeyWrapper&) = delete;
    CAesKeyWrapper& operator=(const CAesKeyWrapper&) = delete;

    /* Imports the first 16 bytes as the key-encryption key: 0; -1 key null
       or len < 16; -66; else the toolkit's result (no key kept). */
    int SetWrappingKey(const unsigned char* key, int len);

    /* The wrapped length (8 + length of P); out needs
       WrapResultSize(len, largeSalt) bytes and is zeroed on failure. */
    int Wrap(const unsigned char* data, int len, unsigned char* out, bool largeSalt);

    /* The data length d, data NUL-terminated in out (d + 1 bytes, never
       more than inLen - 8); a header whose fill count leaves no room gives
       a negative d with nothing copied. */
    int Unwrap(const unsigned char* in, int inLen, unsigned char* out);

    /* Bytes Wrap needs; -1 for a negative or oversized len. */
    static int WrapResultSize(int len, bool largeSalt);

    /* Base64 text of the wrapped form: the text length, or a negative code
       (out emptied). outSize must exceed 23. */
    int WrapAscii(const unsigned char* data, int len, char* out, int outSize, bool largeSalt);
    int UnwrapAscii(const char* text, unsigned char* out);
    static int WrapAsciiResultSize(int len, bool largeSalt);

private:
    lumiqex_key_s* m_kek;
};

#endif
