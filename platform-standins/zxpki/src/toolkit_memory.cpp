#include "toolkit_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace zxstandin {
namespace {

// The size record in front of every buffer, so it can be wiped whole.
struct alignas(16) Header {
    std::size_t size;
    std::uint64_t tag;
};
constexpr std::uint64_t kTag = 0x7a78706b69627566ULL;

} // namespace

void* toolkit_alloc(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(Header))
        return nullptr;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr)
        return nullptr;
    header->size = size;
    header->tag = kTag;
    return header + 1;
}

void toolkit_free(void* buffer)
{
    if (buffer == nullptr)
        return;
    Header* header = static_cast<Header*>(buffer) - 1;
    // A buffer the toolkit did not hand out is left alone rather than freed.
    if (header->tag != kTag)
        return;
    OPENSSL_cleanse(buffer, header->size);
    header->tag = 0;
    std::free(header);
}

} // namespace zxstandin
