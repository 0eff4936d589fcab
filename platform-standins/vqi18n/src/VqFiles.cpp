/*
 * Wraps the system's file calls with argument checks that report EINVAL through errno. VqFopen
 * translates the mode text into open(2) flags, opens the descriptor itself and then wraps it in a
 * stream, which lets it choose permissions and close-on-exec.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "VqPortable.h"

namespace {

/* The open(2) flags of an fopen mode text ("w", "a+", "rt", ...). */
bool flagsOfMode(const char* mode, int& flags)
{
    int access = 0;
    switch (mode[0]) {
    case 'r':
        access = O_RDONLY;
        break;
    case 'w':
        access = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        access = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    // Read-write replaces the one-way access but keeps the rest: "a+" becomes O_RDWR with O_CREAT
    // and O_APPEND.
    if (std::strchr(mode, '+'))
        access = (access & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (std::strchr(mode, 'x'))
        access |= O_EXCL;
    flags = access;
    return true;
}

/* fdopen wants the mode without our extensions ('x', 'e'). */
void plainMode(const char* mode, char* out, size_t size)
{
    size_t n = 0;
    // Stops one short of size to leave room for the terminator; "w+x" comes out as "w+".
    for (const char* p = mode; *p && n + 1 < size; ++p)
        if (*p != 'x' && *p != 'e' && *p != 't')
            out[n++] = *p;
    out[n] = '\0';
}

} // namespace

FILE* VqFopen(const char* path, const char* mode, int createFlag, int /*reserved*/)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    if (!flagsOfMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // Applies only when the call creates the file, and the process umask still reduces it.
    mode_t permissions = 0666;
    if (createFlag & VQ_FOPEN_CREATE_FOR_WRITE) {
        // The open fails if the last part of the path is a symbolic link.
        flags |= O_NOFOLLOW;
        permissions = 0600;
    }
    int fd = ::open(path, flags | O_CLOEXEC, permissions);
    if (fd < 0)
        return nullptr;
    char fdMode[8];
    plainMode(mode, fdMode, sizeof fdMode);
    FILE* stream = ::fdopen(fd, fdMode);
    if (!stream) {
        // close may overwrite errno, so the reason fdopen failed is saved around it.
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

int VqOpen(const char* path, int flags, mode_t mode)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path, flags | O_CLOEXEC, mode);
}

int VqStat(const char* path, struct stat* info)
{
    if (!path || !info) {
        errno = EINVAL;
        return -1;
    }
    return ::stat(path, info);
}

int VqUnlink(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return ::unlink(path);
}

// Returns the raw status of system(3), not a plain exit code; a null command asks whether a shell
// is available.
int VqSystem(const char* command)
{
    return std::system(command);
}
