#ifndef VQ_PASSWORD_MSG_DIGEST_H
#define VQ_PASSWORD_MSG_DIGEST_H

#include <stdint.h>

/* Layout of the password-change message header, shared by writer and
   reader. */
enum {
    kPwmDigestEnd = 16,
    kPwmVersionAt = 16,
    kPwmTypeAt = 20,
    kPwmLengthAt = 24,
    kPwmCountAt = 28,
    kPwmV1Header = 32,
    kPwmV2DigestAt = 32,
    kPwmV2DigestSize = 12,
    kPwmV2Header = 44,
    kPwmFieldHeader = 8
};

/* The integrity value of a message of length bytes (version 1: 16 bytes;
   version 2: 28 bytes, bytes 32-43 taken as zero and left as they were).
   false when the digest fails. */
bool VqPasswordMsgDigest(uint32_t version, unsigned char* msg, uint32_t length,
                         unsigned char* value);

/* How many bytes of VqPasswordMsgDigest's value the version uses. */
inline int VqPasswordMsgDigestSize(uint32_t version)
{
    return version == 2 ? 16 + kPwmV2DigestSize : 16;
}

/* Where the value sits in the header: bytes 0-15, then 32-43 for version 2. */
void VqPasswordMsgPlaceDigest(uint32_t version, unsigned char* msg, const unsigned char* value);

#endif
