#ifndef VQ_TOOLKIT_CIPHER_H
#define VQ_TOOLKIT_CIPHER_H

#include "lumiqex_ops.h"

/* Small building blocks over the toolkit's key generator and cipher
   contexts, shared by the string ciphers and the key wrapper. Every helper
   clears the toolkit's error state after a failed call and releases what it
   opened; results are the toolkit's (0 or more success, negative failure). */

/* Imports raw bytes as a key object: AES-128 (16 bytes) or RC2 with the
   given effective key length in bits. */
int VqImportAes128Key(const unsigned char* raw, lumiqex_key** key);
int VqImportRc2Key(const unsigned char* raw, int length, int effectiveBits, lumiqex_key** key);
/* Imports length raw bytes as an RC4 key object. */
int VqImportRc4Key(const unsigned char* raw, int length, lumiqex_key** key);

/* Imports 24 raw bytes as a 3DES key object. */
int VqImportDes3Key(const unsigned char* raw, lumiqex_key** key);
/* Imports a DER PKCS#8 private key of length bytes. */
int VqImportP8PrivateKey(const unsigned char* der, int length, lumiqex_key** key);

/* Releases a key object (null is ignored) and nulls the pointer. */
void VqReleaseKey(lumiqex_key*& key);

/* One piece of a plaintext fed to the cipher in its own update. */
struct VqCipherPiece {
    const unsigned char* data;
    int length;
};

/* CBC with PKCS#7 fill in one pass: the pieces go through one update each,
   then the final step. *written receives the ciphertext length. */
int VqCbcEncrypt(const lumiqex_key* key, const unsigned char* iv, int ivLength,
                 const VqCipherPiece* pieces, int count, unsigned char* out, int outSize,
                 int* written);

/* CBC decryption of the whole ciphertext in the final step (the fill is
   checked and removed). *written receives the plaintext length;
   *contextFailed (when given) tells a context that could not be opened
   from a failed decryption. */
int VqCbcDecrypt(const lumiqex_key* key, const unsigned char* iv, int ivLength,
                 const unsigned char* in, int length, unsigned char* out, int outSize,
                 int* written, bool* contextFailed = nullptr);

/* Draws length random bytes: 0, or the toolkit's negative result. */
int VqRandomBytes(unsigned char* out, int length);

#endif
