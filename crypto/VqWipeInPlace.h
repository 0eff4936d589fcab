#ifndef VQ_WIPE_IN_PLACE_H
#define VQ_WIPE_IN_PLACE_H

#include <cstddef>

/* Zero-fills n bytes that the process may not own for writing (an
   environment string put there with putenv of a constant, say): the kernel
   does the writing, so read-only memory gives false instead of a crash. */
bool VqWipeInPlace(void* p, std::size_t n);

#endif
