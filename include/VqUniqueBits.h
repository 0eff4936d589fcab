#ifndef VQ_UNIQUE_BITS_H
#define VQ_UNIQUE_BITS_H

#include "vq_export.h"

/* The host-unique bytes mixed into the agent value, so stored "{RC2}" and
   "{AES}" secrets are bound to the host (or to bytes set explicitly). */

#define VQ_UNIQUE_BITS_MAX 15

/* Stops mixing host bytes in for the rest of the process. */
VQ_CAPI void RC2IgnoreUniqueBits(void);

/* The number of host bytes in use, loading the 4 bytes of gethostid() when
   none are set; 0 while ignoring. */
VQ_CAPI int RC2LoadUniqueBits(void);

/* Sets n (1..15) host bytes: 0, or -1 for n > 15 (nothing changes). n <= 0
   or no bytes clears them, so the next use loads the host id again. While
   ignoring: 0 and nothing changes. */
VQ_CAPI int RC2SetUniqueBits(int n, const void* bytes);

/* XORs the 4*words bytes of buf with the host bytes (byte i with host byte
   i mod count): 0; -1 while ignoring (buf unchanged). */
VQ_CAPI int RC2HashBits(int* buf, int words);

#endif
