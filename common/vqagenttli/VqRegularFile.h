#ifndef VQ_REGULAR_FILE_H
#define VQ_REGULAR_FILE_H

/* Opens path with flags (O_RDONLY or O_RDWR, close-on-exec) only when it
   names a regular file: a FIFO or device there never blocks the open or
   the reads that follow. The descriptor, or -1. */
int VqOpenRegularFile(const char* path, int flags);

#endif
