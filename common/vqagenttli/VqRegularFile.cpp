/*
 * Opens a path and keeps the descriptor only if it leads to a regular file, optionally wrapping it
 * in a read-only stream.
 */
#include "VqRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VqPortable.h"

int VqOpenRegularFile(const char* path, int flags)
{
    // Without O_NONBLOCK opening a FIFO waits for its other end.
    int fd = VqOpen(path, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info;
    // Checking the descriptor, not the path, means the file tested is the file opened.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* VqOpenRegularStream(const char* path)
{
    const int fd = VqOpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "r");
    // fdopen takes over fd only on success.
    if (!stream)
        close(fd);
    return stream;
}
