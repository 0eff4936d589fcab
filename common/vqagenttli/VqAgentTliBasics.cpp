/*
 * Allocates and frees the zeroed payload buffers of this library and answers a few fixed queries.
 */
#include "VqAgentTliIO.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VqSecureZero.h"

namespace {
const int kFrontBytes = 4;
const int kCipherStrengthBits = 128;
} // namespace

int VqAgentTli_Init(void) { return 1; }

int VqAgentTli_UnInit(void) { return 1; }

int VqAgentTli_GetCipherStrength(void) { return kCipherStrengthBits; }

int VqAgentTli_GetLastError(void) { return errno; }

void* VqAgentTli_AllocateBuffer(int n)
{
    if (n < 0 || n > VQ_TLI_MAX_PAYLOAD)
        return nullptr;
    // For n = 100 this takes 104 bytes and returns the address 4 bytes in; n = 0 still gives a
    // non-null pointer.
    unsigned char* block =
        static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n) + kFrontBytes, 1));
    return block == nullptr ? nullptr : block + kFrontBytes;
}

void VqAgentTli_FreeBuffer(void* p)
{
    if (p == nullptr)
        return;
    // Steps back to the true start of the block, so p must come from VqAgentTli_AllocateBuffer.
    unsigned char* block = static_cast<unsigned char*>(p) - kFrontBytes;
    // The block may have carried handshake material or plaintext.
    VqSecureZero(block, malloc_usable_size(block));
    std::free(block);
}
