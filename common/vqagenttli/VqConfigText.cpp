/*
 * Copies and wipes secret texts, and moves whole blocks to and from a descriptor. Both write
 * functions share one loop that counts down the bytes left, and the read has a loop of its own.
 */
#include "VqConfigText.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "VqSecureZero.h"

char* VqConfigDupText(const char* text, std::size_t length)
{
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* VqConfigDupText(const char* text)
{
    // A null text gives an empty string rather than null, so a null result means out of memory.
    return VqConfigDupText(text, text == nullptr ? 0 : std::strlen(text));
}

void VqConfigFreeText(char*& text)
{
    if (text == nullptr)
        return;
    // Wiped before the release, while the terminating NUL still tells its length.
    VqSecureZero(text, std::strlen(text));
    delete[] text;
    text = nullptr;
}

bool VqConfigIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

namespace {

/* Writes all n bytes, at offset when it is not negative (pwrite), else at
   the descriptor's position (write); retries interruptions and short writes. */
bool writeAll(int fd, const char* data, std::size_t n, long long offset)
{
    while (n > 0) {
        ssize_t written = offset < 0 ? ::write(fd, data, n)
                                     : ::pwrite(fd, data, n, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write the rest follows: 60 of 100 bytes written at offset 50 leave 40
        // bytes for offset 110.
        data += written;
        n -= static_cast<std::size_t>(written);
        if (offset >= 0)
            offset += written;
    }
    return true;
}

} // namespace

bool VqConfigWriteAll(int fd, const char* data, std::size_t n)
{
    return writeAll(fd, data, n, -1);
}

bool VqConfigPwriteAll(int fd, const char* data, std::size_t n, long long offset)
{
    // A negative offset is refused here because writeAll would take it as a plain write at the
    // descriptor's position.
    return offset >= 0 && writeAll(fd, data, n, offset);
}

bool VqConfigPreadAll(int fd, char* data, std::size_t n, long long offset)
{
    while (n > 0) {
        ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file; without this test the loop would never end.
        if (got == 0)
            return false;
        data += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}
