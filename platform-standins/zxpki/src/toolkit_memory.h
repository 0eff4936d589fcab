// Buffers the toolkit hands to its caller (Base64 results, exported keys,
// signatures). They may hold secrets, so releasing one wipes it first.
#ifndef ZXPKI_STANDIN_TOOLKIT_MEMORY_H
#define ZXPKI_STANDIN_TOOLKIT_MEMORY_H

#include <cstddef>

namespace zxstandin {

// size bytes plus room for the size record; null when out of memory.
void* toolkit_alloc(std::size_t size);
// Wipes and frees a buffer from toolkit_alloc; null is ignored.
void toolkit_free(void* buffer);

} // namespace zxstandin

#endif
