/*
 * Makes a 16-byte TEA key from a passphrase, through Fips140DeriveKey in FIPS-only mode and
 * otherwise as its MD5 digest, so the two modes give different keys for the same passphrase.
 */
#include "VqTea.h"

#include "VqDigest.h"
#include "VqFips140Mode.h"
#include "VqKeyDerive.h"

namespace {
constexpr int kTeaKeySize = 16;
}

int TEA_MakeKey(const unsigned char* passphrase, int len, unsigned char key[16])
{
    if (passphrase == nullptr || key == nullptr || len < 0)
        return -1;
    if (CVqFips140Mode::IsFipsOnly())
        return Fips140DeriveKey(VQ_KDF_LABEL_TEA_KEY, kTeaKeySize, key, passphrase,
                                static_cast<uint32_t>(len));
    return MD5MakeDigest(passphrase, len, key);
}
