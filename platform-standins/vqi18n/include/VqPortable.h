#ifndef VQ_PORTABLE_H
#define VQ_PORTABLE_H

/* Thin portable wrappers over the operating system's C library. */

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "vqi18n_export.h"

typedef struct addrinfo vqaddrinfo;

/* One environment variable, read at construction or by set(). */
class VQI18N_API CVqGetEnv {
public:
    explicit CVqGetEnv(const char* name = nullptr);
    ~CVqGetEnv();
    CVqGetEnv(const CVqGetEnv&) = delete;
    CVqGetEnv& operator=(const CVqGetEnv&) = delete;

    /* The value, or null when the variable is unset. */
    const char* c_str() const { return m_value; }
    /* Reads another variable in place of the current one; returns c_str(). */
    const char* set(const char* name);
    /* A heap copy of the value (null when unset), released with
       freeDynamicBuffer. */
    char* dup() const;

private:
    char* m_value;
};

/* Sets (overwrites) an environment variable; 0 on success, -1 on failure. */
VQI18N_API int VqSetEnv(const char* name, const char* value);

/* Releases a buffer handed out by this library (CVqGetEnv::dup). */
VQI18N_API void freeDynamicBuffer(void* buffer);

/* Name resolution, as getaddrinfo/freeaddrinfo/getnameinfo/gethostname. */
VQI18N_API int VqGetAddrInfo(const char* host, const char* service, const vqaddrinfo* hints,
                             vqaddrinfo** result);
VQI18N_API void VqFreeAddrInfo(vqaddrinfo* list);
VQI18N_API int VqGetNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                             size_t hostSize, char* service, size_t serviceSize, int flags);
VQI18N_API int VqGetHostName(char* buffer, size_t size);

/* Flag of VqFopen: create the file for writing. A new file is private to
   the owner (mode 0600) and a symbolic link at the path is not followed. */
enum { VQ_FOPEN_CREATE_FOR_WRITE = 1 };

/* fopen; createFlag 0 is plain fopen, VQ_FOPEN_CREATE_FOR_WRITE as above.
   The fourth argument is reserved (pass 0). Descriptors are close-on-exec. */
VQI18N_API FILE* VqFopen(const char* path, const char* mode, int createFlag, int reserved);
/* open(2), close-on-exec. */
VQI18N_API int VqOpen(const char* path, int flags, mode_t mode = 0);
VQI18N_API int VqStat(const char* path, struct stat* info);
VQI18N_API int VqUnlink(const char* path);
/* system(3): the command is run by the shell as given. */
VQI18N_API int VqSystem(const char* command);

/* Trim modes of VqUTF8Trim. */
enum { VQ_TRIM_LEADING = 1, VQ_TRIM_TRAILING = 2, VQ_TRIM_BOTH = 3 };

/* Trims white space in place (mode: VQ_TRIM_*); the last two arguments are
   reserved (pass 0). Returns text (null stays null). */
VQI18N_API char* VqUTF8Trim(char* text, int mode, int reserved1, int reserved2);

/* Writes the decimal text of value with its NUL into buffer (at least 21
   bytes); returns buffer. */
VQI18N_API char* number2string(uint64_t value, char* buffer);

/* fprintf whose every conversion takes the next text of texts (see
   VqFormatTexts); returns the number of bytes written or -1. */
VQI18N_API int safe_fprintf_impl(FILE* stream, const char* format, int count,
                                 const char* const* texts);

#endif
