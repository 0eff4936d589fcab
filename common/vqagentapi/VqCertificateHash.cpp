#include "VqAgentApiHelpers.h"
#include "VqCEdge.h"
#include "VqDigest.h"
#include "VqFips140Mode.h"

int Vq_AgentApi_MakeCertificateHash(const void* data, int length, char* out, long outSize)
{
    if (!out || outSize < VQ_SHA1_DIGEST_SIZE)
        return -1;
    return VqAtCEdge(-1, [&] {
        CVqFips140Mode::resolveSetting();
        CVqFips140Mode::PublishToSharedLib();
        /* A failed digest is reported: its output is no hash of data. */
        return SHA1MakeDigest(data, length, out) == 0 ? 0 : -1;
    });
}
