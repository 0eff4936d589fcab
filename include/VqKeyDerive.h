#ifndef VQ_KEY_DERIVE_H
#define VQ_KEY_DERIVE_H

#include <stdint.h>

#include "vq_export.h"

/* Key derivation labels in use. */
enum {
    VQ_KDF_LABEL_AGENT_KEY = 7,      /* a 24-byte agent key to 48 bytes */
    VQ_KDF_LABEL_TEA_KEY = 12,       /* the TEA key from a pass phrase */
    VQ_KDF_LABEL_HANDSHAKE_KEK = 13  /* the handshake's key-encryption key */
};

/* LegacyDeriveKey types. */
enum {
    VQ_LEGACY_KDF_COPY = 1,
    VQ_LEGACY_KDF_MD5 = 2,
    VQ_LEGACY_KDF_SHA1 = 3
};

/* Counter-mode SHA-256 derivation: block i is SHA-256 over a 4-byte
   big-endian counter i, the secret z, the label (2 bytes, low byte
   first) and the context items c1..c3 that are present. Results: 0;
   -100 z or out null or outLen <= 0; -101 label 13 with zLen < 4; a
   digest failure code. */
VQ_EXPORT int Fips140DeriveKey(int label, int outLen, unsigned char* out,
                               const unsigned char* z, uint32_t zLen,
                               const unsigned char* c1 = nullptr, uint32_t l1 = 0,
                               const unsigned char* c2 = nullptr, uint32_t l2 = 0,
                               const unsigned char* c3 = nullptr, uint32_t l3 = 0);

/* The older derivation by copy (1), MD5 (2) or SHA-1 (3) of the text.
   Results: 0; -1 out null, outLen <= 0 or text null; -2 another type; a
   digest failure code. */
VQ_EXPORT int LegacyDeriveKey(int type, const char* text, unsigned char* out, int outLen);

#endif
