#ifndef VQ_AES_KEY_WRAP_CORE_H
#define VQ_AES_KEY_WRAP_CORE_H

#include "lumiqex_ops.h"

/* The RFC 3394 rounds over AES-128 ECB, for any number of 64-bit blocks
   from one up (a single block runs the same six rounds).

   VqAesKeyWrapBlocks: buf holds 8*(n+1) bytes, P in buf[8..]; on success
   buf holds A || R and the result is 0. Results: a toolkit failure its
   negative code, an unexpected output count -2.

   VqAesKeyUnwrapBlocks: in holds A || R (8*(n+1) bytes); work (8*(n+1)
   bytes) receives A || P. Results: 0; -5 the integrity value is not the
   default one; a toolkit failure its negative code; an unexpected output
   count -3. */
constexpr int VQ_KEY_WRAP_BLOCK = 8;
constexpr int VQ_KEY_WRAP_BAD_WRAP_COUNT = -2;
constexpr int VQ_KEY_WRAP_BAD_UNWRAP_COUNT = -3;
constexpr int VQ_KEY_WRAP_INTEGRITY = -5;

int VqAesKeyWrapBlocks(const lumiqex_key* kek, unsigned char* buf, int n);
int VqAesKeyUnwrapBlocks(const lumiqex_key* kek, const unsigned char* in, int n,
                         unsigned char* work);

#endif
