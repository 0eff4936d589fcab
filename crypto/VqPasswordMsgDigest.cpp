/*
 * Computes the integrity value of a password-change message over the bytes after the first 16, and
 * places such a value in the header. Version 2 takes the first 28 bytes of a SHA-256 digest, other
 * versions an MD5 digest. Writer and reader share this code, so both hash the same bytes.
 */
#include "VqPasswordMsgDigest.h"

#include <cstring>

#include "VqDigest.h"
#include "VqFips140Mode.h"
#include "VqSecureZero.h"

bool VqPasswordMsgDigest(uint32_t version, unsigned char* msg, uint32_t length,
                         unsigned char* value)
{
    // The toolkit starts only once the mode is settled; a reader may be the
    // process's first cryptographic call.
    CVqFips140Mode::resolveSetting();
    const unsigned char* body = msg + kPwmDigestEnd;
    // Needs length >= 16, or the subtraction wraps; both callers pass at least a whole header.
    const int bodyLength = static_cast<int>(length - kPwmDigestEnd);
    if (version != 2)
        return MD5MakeDigest(body, bodyLength, value) == 0;

    unsigned char kept[kPwmV2DigestSize];
    std::memcpy(kept, msg + kPwmV2DigestAt, sizeof kept);
    // The value cannot cover itself, so its second part is hashed as zeros; the kept bytes go back
    // even when the digest fails.
    std::memset(msg + kPwmV2DigestAt, 0, sizeof kept);
    unsigned char digest[VQ_SHA256_DIGEST_SIZE];
    const bool ok = SHA256MakeDigest(body, bodyLength, digest) == 0;
    std::memcpy(msg + kPwmV2DigestAt, kept, sizeof kept);
    if (ok)
        std::memcpy(value, digest, 16 + kPwmV2DigestSize);
    VqSecureZero(digest, sizeof digest);
    return ok;
}

void VqPasswordMsgPlaceDigest(uint32_t version, unsigned char* msg, const unsigned char* value)
{
    std::memcpy(msg, value, 16);
    if (version == 2)
        std::memcpy(msg + kPwmV2DigestAt, value + 16, kPwmV2DigestSize);
}
