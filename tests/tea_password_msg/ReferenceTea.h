/*
 * Gives the tests an independent TEA result to compare with. refTeaHex loads the key as four
 * big-endian words, fills the text to whole 8-byte blocks and passes them in order to refTeaBlock,
 * which changes the key for the next block.
 */
#ifndef REFERENCE_TEA_H
#define REFERENCE_TEA_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The tests' own chained TEA, written from the algorithm, not the library.
inline void refTeaBlock(uint32_t v[2], uint32_t k[4])
{
    uint32_t y = v[0], z = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
    // Chaining: the cipher words replace key words 0 and 2, while 1 and 3 stay. Equal plain blocks
    // therefore encrypt differently.
    k[0] = y;
    k[2] = z;
}

inline uint32_t refWord(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Hex text of the NUL-filled text under key.
inline std::string refTeaHex(const std::string& text, const unsigned char key[16])
{
    uint32_t k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = refWord(key + 4 * i);
    // Nine characters fill up to 16 bytes, giving 32 hex digits; an empty text gives no blocks and
    // an empty result.
    std::vector<unsigned char> data((text.size() + 7) / 8 * 8, 0);
    std::copy(text.begin(), text.end(), data.begin());
    std::string hex;
    for (std::size_t b = 0; b < data.size(); b += 8) {
        uint32_t v[2] = {refWord(&data[b]), refWord(&data[b + 4])};
        refTeaBlock(v, k);
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x%08x", v[0], v[1]);
        hex += buf;
    }
    return hex;
}

#endif
