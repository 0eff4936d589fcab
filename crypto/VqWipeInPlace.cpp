/*
 * Pushes zeros through a private pipe and has read(2) store them over the target, so an unwritable
 * address comes back as an error, not a signal.
 */
#include "VqWipeInPlace.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunk = 512;

}  // namespace

bool VqWipeInPlace(void* p, std::size_t n)
{
    if (p == nullptr || n == 0)
        return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    static const unsigned char zeros[kChunk] = {};
    unsigned char* at = static_cast<unsigned char*>(p);
    bool ok = true;
    while (ok && n > 0) {
        const std::size_t piece = n < kChunk ? n : kChunk;
        // Writer and reader are the same thread, so each piece must fit in the empty pipe or the
        // write would block. It is drained before the next: 1200 bytes go as 512, 512 and 176.
        ok = write(ends[1], zeros, piece) == static_cast<ssize_t>(piece);
        // read(2) copies into the bytes and answers EFAULT where it may not.
        std::size_t done = 0;
        while (ok && done < piece) {
            const ssize_t got = read(ends[0], at + done, piece - done);
            if (got > 0)
                done += static_cast<std::size_t>(got);
            else if (got < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
        at += piece;
        n -= piece;
    }
    close(ends[0]);
    close(ends[1]);
    return ok;
}
