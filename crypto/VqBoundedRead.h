#ifndef VQ_BOUNDED_READ_H
#define VQ_BOUNDED_READ_H

#include <cstddef>
#include <cstdint>

/* Reading from descriptors that may never deliver, without waiting past a
   deadline. */

/* A point in time after which waiting stops (monotonic clock). */
class VqDeadline {
public:
    explicit VqDeadline(int milliseconds);
    /* Milliseconds left, 0 once passed. */
    int remainingMs() const;
    bool passed() const { return remainingMs() == 0; }

private:
    int64_t m_endNs;
};

enum VqReadResult {
    VQ_READ_BYTE = 1,     /* a byte was read */
    VQ_READ_END = 0,      /* end of input */
    VQ_READ_ERROR = -1,   /* the descriptor failed */
    VQ_READ_TIMEOUT = -2  /* nothing arrived before the deadline */
};

/* Reads one byte from fd, blocking or not, waiting at most until deadline. */
VqReadResult VqReadByteBefore(int fd, unsigned char* byte, const VqDeadline& deadline);

/* Writes all n bytes (retrying short writes and interruptions): true when
   all were written. */
bool VqWriteAll(int fd, const void* data, std::size_t n);

#endif
