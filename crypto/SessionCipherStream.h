#ifndef VQ_SESSION_CIPHER_STREAM_H
#define VQ_SESSION_CIPHER_STREAM_H

#include "lumiqex_ops.h"

/* The long-lived cipher contexts of the session ciphers: opened once per
   keying, they carry their chain or key stream from record to record. Each
   helper clears the toolkit's error state after a failed call. */

/* Opens an encryption or decryption context over key in mode, with the fill
   switched off when withoutFill is set; null on failure. */
lumiqex_crypt_ctx* VqOpenStreamContext(bool encrypting, const lumiqex_key* key, int mode,
                                       const unsigned char* iv, int ivLength, bool withoutFill);

/* Feeds length bytes; returns the bytes written to out (room: outSize), or -1
   on failure. */
int VqStreamUpdate(lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                   unsigned char* out, int outSize);

/* Releases a context (null is ignored) and nulls the pointer. */
void VqReleaseStreamContext(lumiqex_crypt_ctx*& ctx);

#endif
