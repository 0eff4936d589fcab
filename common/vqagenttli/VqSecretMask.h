#ifndef VQ_SECRET_MASK_H
#define VQ_SECRET_MASK_H

#include <stddef.h>

/* The in-memory protection of a shared secret: byte i of the field is
   XORed with byte i mod 32 of the SHA-256 digest of the agent name, so
   masking twice gives the plain bytes back. False (field unchanged) when
   the digest cannot be computed. */
bool VqMaskSharedSecret(unsigned char* field, size_t length, const char* agentName);

#endif
