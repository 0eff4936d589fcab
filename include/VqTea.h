#ifndef VQ_TEA_H
#define VQ_TEA_H

#include "vq_export.h"

/* The Tiny Encryption Algorithm (32 cycles) in the library's chained mode:
   after each 8-byte block the key words k0 and k2 become that block's
   cipher words. Keys are 16 bytes, words big-endian. Every function is
   refused in FIPS ONLY mode: an empty output or a zero length.

   Binary forms: *len bytes of in are NUL-filled to whole blocks in out
   (which needs *len rounded up to a multiple of 8 bytes); *len becomes the
   byte count of the blocks written.
   String forms: 16 lowercase hexadecimal digits per block. Encrypting
   needs 16 characters per started block of strlen(text), plus one; the
   decrypted text is cut to outSize - 1 characters and ends with a NUL. */
VQ_CAPI void TEA_EncryptBinary(const void* in, int* len, const unsigned char key[16], void* out);
VQ_CAPI void TEA_DecryptBinary(const void* in, int* len, const unsigned char key[16], void* out);
VQ_CAPI void TEA_EncryptString(const char* text, char* out, const unsigned char key[16]);
VQ_CAPI void TEA_DecryptString(const char* hex, char* out, int outSize,
                               const unsigned char key[16]);

/* The TEA key of a pass phrase: its MD5, or in FIPS ONLY mode the
   label-12 derivation. Returns 0, or the digest or derivation's failure
   code (-1 for a null argument or a negative length). */
VQ_CAPI int TEA_MakeKey(const unsigned char* passphrase, int len, unsigned char key[16]);

#endif
