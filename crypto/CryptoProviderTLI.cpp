/*
 * Releases a session's stream contexts and key, computes record sizes without overflow and draws
 * random bytes from the toolkit.
 */
#include "CryptoProviderTLI.h"

#include <climits>

#include "LumiqPrep.h"
#include "SessionCipherStream.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

CCryptoProviderTLI::CCryptoProviderTLI()
    : ready(0), encryptContext(nullptr), decryptContext(nullptr), key(nullptr)
{
}

CCryptoProviderTLI::~CCryptoProviderTLI()
{
    ReleaseContexts();
    VqReleaseKey(key);
}

void CCryptoProviderTLI::ReleaseContexts()
{
    VqReleaseStreamContext(encryptContext);
    VqReleaseStreamContext(decryptContext);
}

int CCryptoProviderTLI::RecordSizeWithOverhead(int n, int overhead)
{
    if (n < 0)
        return overhead;
    // Testing against INT_MAX - overhead avoids overflowing the sum: with overhead 20, n = INT_MAX
    // - 10 gives -1.
    return n > INT_MAX - overhead ? -1 : n + overhead;
}

void CCryptoProviderTLI::SetRandomSeed(unsigned char* seed, int length)
{
    if (seed != nullptr && length > 0)
        VqSecureZero(seed, static_cast<size_t>(length));
}

int CCryptoProviderTLI::GetRandomBytes(int n, unsigned char* out)
{
    // A null out is accepted only with n 0, which returns before the toolkit is touched.
    if (n < 0 || (n > 0 && out == nullptr))
        return LUMIQEX_ERR_ARGUMENT;
    if (n == 0)
        return 0;
    Vq_LumiqPrep(); // a toolkit that failed to start shows as a failing draw
    return VqRandomBytes(out, n);
}
