/*
 * XORs a secret field with the digest of the agent's name, so one call hides it and the next
 * reveals it.
 */
#include "VqSecretMask.h"

#include <string.h>

#include "VqDigest.h"
#include "VqSecureZero.h"

bool VqMaskSharedSecret(unsigned char* field, size_t length, const char* agentName)
{
    if (field == nullptr || agentName == nullptr)
        return false;
    unsigned char digest[VQ_SHA256_DIGEST_SIZE];
    if (SHA256MakeDigest(agentName, static_cast<int>(strlen(agentName)), digest) != 0)
        return false;
    // The digest repeats every 32 bytes: field byte 33 uses digest byte 1.
    for (size_t i = 0; i < length; ++i)
        field[i] ^= digest[i % VQ_SHA256_DIGEST_SIZE];
    VqSecureZero(digest, sizeof digest);
    return true;
}
