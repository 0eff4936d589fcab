#ifndef VQ_REGULAR_FILE_H
#define VQ_REGULAR_FILE_H

#include <cstdio>

/* Opens path with flags (O_RDONLY or O_RDWR, close-on-exec) only when it
   names a regular file: a FIFO or device there never blocks the open or
   the reads that follow. The descriptor, or -1. */
int VqOpenRegularFile(const char* path, int flags);

/* The same, read-only, as a stream; null when not a regular file. */
std::FILE* VqOpenRegularStream(const char* path);

#endif
