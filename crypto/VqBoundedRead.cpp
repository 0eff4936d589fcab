/*
 * Reads single bytes from a descriptor up to a deadline, and writes whole buffers. VqDeadline
 * keeps an absolute end time, so VqReadByteBefore can work out the remaining wait again after each
 * interruption or empty wake-up without stretching the total.
 */
#include "VqBoundedRead.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace {

int64_t nowNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// A negative duration counts as 0, a deadline already passed. The widening comes before the
// multiplication because 5000 ms is already 5,000,000,000 ns, too much for a 32-bit int.
VqDeadline::VqDeadline(int milliseconds)
    : m_endNs(nowNs() + static_cast<int64_t>(milliseconds > 0 ? milliseconds : 0) * 1000000)
{
}

int VqDeadline::remainingMs() const
{
    const int64_t left = m_endNs - nowNs();
    if (left <= 0)
        return 0;
    // Round up, so a wait never ends just before the deadline.
    return static_cast<int>((left + 999999) / 1000000);
}

VqReadResult VqReadByteBefore(int fd, unsigned char* byte, const VqDeadline& deadline)
{
    for (;;) {
        const int wait = deadline.remainingMs();
        if (wait == 0)
            return VQ_READ_TIMEOUT;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return VQ_READ_ERROR;
        }
        // Going round again lets the deadline check at the top decide on the time-out.
        if (ready == 0)
            continue;
        if (p.revents & POLLNVAL)
            return VQ_READ_ERROR;
        const ssize_t got = read(fd, byte, 1);
        if (got == 1)
            return VQ_READ_BYTE;
        if (got == 0)
            return VQ_READ_END;
        // Another reader may have taken the byte between poll and read; that is no failure, so
        // wait again.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return VQ_READ_ERROR;
    }
}

bool VqWriteAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // A full non-blocking descriptor also ends here, possibly after part of the data has
            // gone out.
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}
