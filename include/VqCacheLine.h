#ifndef VQ_CACHE_LINE_H
#define VQ_CACHE_LINE_H

#include <cstddef>

/* Bytes of a processor cache line. Data that many threads write apart (a
   mutex, a counter, a pool slot) is aligned to it so that one thread's
   writes do not make another's reads miss. */
constexpr std::size_t kVqCacheLine = 64;

#endif
