#ifndef VQ_HOST_KEY_CORE_H
#define VQ_HOST_KEY_CORE_H

#include <functional>

#include "CryptoFactory.h"

/* The "{DES3}" host-key form over any source of the host key: the exported
   functions load it from the token; tests bring a key of their own. */

/* Brings the host key into a fresh 3DES key object. */
typedef std::function<CryptoError_t(CCryptoKey& key)> VqHostKeyLoader;

/* The checks that need no crypto object: null arguments and the tag (14),
   the size of out (19); 0 when the work may start. */
CryptoError_t VqHostKeyCheckEncryptArgs(const char* secret, char* out, int outSize);
CryptoError_t VqHostKeyCheckDecryptArgs(const char* text, char* out, int outSize);

/* The token's host key, "DARV:VQ:HostKey". */
CryptoError_t VqLoadTokenHostKey(CCryptoKey& key);

CryptoError_t VqHostKeyEncryptWith(CCryptoFactory& factory, const VqHostKeyLoader& load,
                                   const char* secret, char* out, int outSize);
CryptoError_t VqHostKeyDecryptWith(CCryptoFactory& factory, const VqHostKeyLoader& load,
                                   const char* text, char* out, int outSize);

/* The 16 host bytes: the MD5 digest of a fixed text encrypted under the
   host key, computed on the first call and kept for the process. Writes
   them repeated into out[0..n) (nothing for n <= 0). */
CryptoError_t GetHostBytes(CCryptoFactory& factory, CCryptoKey& hostKey, unsigned char* out, int n);

#define VQ_HOST_BYTES_SIZE 16

#endif
