#ifndef VQ_SECURE_ZERO_H
#define VQ_SECURE_ZERO_H

#include <cstddef>
#include <string.h>

/* Clears key material and intermediate buffers in a way the compiler may
   not drop as a dead store. */
inline void VqSecureZero(void* p, std::size_t n)
{
    if (p != nullptr && n > 0)
        explicit_bzero(p, n);
}

#endif
