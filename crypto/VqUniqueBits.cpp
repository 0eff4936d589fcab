/*
 * Keeps one process-wide byte string and XORs it into callers' buffers. The bytes come from an
 * explicit set or, when none are stored at the time of use, from the host id. Once ignoring is
 * switched on, nothing here switches it off: loading gives 0, setting stores nothing and hashing
 * fails.
 */
#include "VqUniqueBits.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "VqSecureZero.h"

/* The host-unique bytes are process-wide. They are normally settled during
   set-up, but several handles may be set up on different threads at once,
   so every access goes through one leaf lock. */
namespace {

std::mutex g_hashBitsLock;
unsigned char hashbits[VQ_UNIQUE_BITS_MAX];
int nhashbytes = 0;
bool g_bIgnoreHashBits = false;

// Caller holds g_hashBitsLock.
int loadLocked()
{
    if (g_bIgnoreHashBits)
        return 0;
    if (nhashbytes > 0)
        return nhashbytes;
    const unsigned long id = static_cast<unsigned long>(gethostid());
    // The low byte goes first: an id of 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        hashbits[i] = static_cast<unsigned char>((id >> (8 * i)) & 0xff);
    nhashbytes = 4;
    return nhashbytes;
}

void clearLocked()
{
    VqSecureZero(hashbits, sizeof hashbits);
    nhashbytes = 0;
}

}  // namespace

void RC2IgnoreUniqueBits(void)
{
    std::lock_guard<std::mutex> guard(g_hashBitsLock);
    clearLocked();
    g_bIgnoreHashBits = true;
}

int RC2LoadUniqueBits(void)
{
    std::lock_guard<std::mutex> guard(g_hashBitsLock);
    return loadLocked();
}

int RC2SetUniqueBits(int n, const void* bytes)
{
    std::lock_guard<std::mutex> guard(g_hashBitsLock);
    if (g_bIgnoreHashBits)
        return 0;
    if (n > 0 && bytes != nullptr) {
        // Checked before clearing, so an oversized request leaves the earlier bytes in force.
        if (n > VQ_UNIQUE_BITS_MAX)
            return -1;
        clearLocked();
        std::memcpy(hashbits, bytes, static_cast<std::size_t>(n));
        nhashbytes = n;
        return 0;
    }
    // No usable bytes means a reset: the next load takes the host id again.
    clearLocked();
    return 0;
}

int RC2HashBits(int* buf, int words)
{
    std::lock_guard<std::mutex> guard(g_hashBitsLock);
    const int count = loadLocked();
    if (count == 0)
        return -1;
    if (words <= 0)
        return 0;
    if (buf == nullptr)
        return -1;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
    const long total = 4L * words;
    // The stored bytes repeat over the buffer: with 4 stored and 2 words, bytes 0 to 3 and 4 to 7
    // use the same four. A second pass with the same bytes undoes the first.
    for (long i = 0; i < total; ++i)
        bytes[i] ^= hashbits[i % count];
    return 0;
}
