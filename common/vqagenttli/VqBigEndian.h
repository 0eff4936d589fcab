/*
 * Writes and reads big-endian numbers byte by byte with shifts, so neither host byte order nor
 * alignment matters.
 */
#ifndef VQ_BIG_ENDIAN_H
#define VQ_BIG_ENDIAN_H

#include <stdint.h>

/* Wire numbers are big-endian, unaligned, of 1 to 4 bytes. */
inline void VqPutBigEndian(unsigned char* out, uint32_t value, int width)
{
    /* Fills from the last byte: 0x1234 in width 2 becomes 0x12, 0x34. */
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

inline uint32_t VqGetBigEndian(const unsigned char* in, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | in[i];
    return value;
}

#endif
