#ifndef VQ_DIGEST_H
#define VQ_DIGEST_H

#include <stdint.h>

#include "LumiqPrep.h"
#include "vq_export.h"

/* One-shot digests and HMACs computed by the PKI toolkit.

   Digest results: 0; -1 data or out null or len < 0; -2 the digest could
   not be set up; -3 the update failed; -4 the final step failed; -66 the
   toolkit is unavailable. */

#define VQ_MD5_DIGEST_SIZE 16
#define VQ_SHA1_DIGEST_SIZE 20
#define VQ_SHA256_DIGEST_SIZE 32

/* One piece of a multi-part digest. A list ends at the first item whose
   pointer is null or whose length is 0; that item and all after it are
   not hashed. */
typedef struct DigestItem_t {
    const void* data;
    uint32_t length;
} DigestItem_t;

VQ_CAPI int MD5MakeDigest(const void* data, int len, void* out);
VQ_CAPI int SHA1MakeDigest(const void* data, int len, char* out);
VQ_CAPI int SHA256MakeDigest(const void* data, int len, void* out);

/* SHA-256 over the concatenated items. */
VQ_CAPI int SHA256DigestMulti(const DigestItem_t* list, void* out);

/* HMACs keyed with floor((keyBits+7)/8) bytes of key: the key length is
   given in bits, so 16 keys the HMAC with 2 bytes. Results: 0; -1 a bad
   argument or a failed toolkit step (out[0] then 0); -2 out null; -66
   the toolkit is unavailable. */
VQ_CAPI int SHA1MakeHmac(const char* key, int keyBits, const char* data, int len, char* out);
VQ_CAPI int SHA256MakeHmac(const char* key, int keyBits, const unsigned char* data, int len,
                           char* out);

#endif
