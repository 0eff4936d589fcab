/*
 * Runs 32-cycle TEA over 8-byte blocks with a key that moves on with the data: after each block,
 * key words 0 and 2 become that block's cipher words. A caller loads the key, runs the blocks in
 * order and wipes the key. Decryption from the same loaded key passes through the same keys, so a
 * VqTeaKey must be loaded again before it serves another message or the other direction.
 */
#include "VqTeaBlocks.h"

#include "VqBigEndian.h"
#include "VqSecureZero.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
// Taken modulo 2^32, this is where sum stands after the last encryption cycle; decryption counts
// down from it.
constexpr uint32_t kDecryptSum = 0xC6EF3720u; // 32 * delta
constexpr int kCycles = 32;

void chain(VqTeaKey& key, uint32_t y, uint32_t z)
{
    key.k[0] = y;
    key.k[2] = z;
}

} // namespace

void VqTeaLoadKey(const unsigned char bytes[16], VqTeaKey& key)
{
    for (int i = 0; i < 4; ++i)
        key.k[i] = VqGetBigEndian(bytes + 4 * i, 4);
}

void VqTeaEncryptBlock(uint32_t& y, uint32_t& z, VqTeaKey& key)
{
    const uint32_t* k = key.k;
    uint32_t sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    chain(key, y, z);
}

void VqTeaDecryptBlock(uint32_t& y, uint32_t& z, VqTeaKey& key)
{
    const uint32_t* k = key.k;
    // Saved before the cycles overwrite them: chaining on the plain words would give the next
    // block a different key from the one it was encrypted under.
    const uint32_t cy = y;
    const uint32_t cz = z;
    uint32_t sum = kDecryptSum;
    for (int i = 0; i < kCycles; ++i) {
        // Undoes z first, because encryption computed it from the already updated y.
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= kDelta;
    }
    chain(key, cy, cz);
}

namespace {

/* Runs one block function over big-endian (y, z) words, in place. */
void eachBlock(unsigned char* data, int blocks, VqTeaKey& key,
               void (*block)(uint32_t&, uint32_t&, VqTeaKey&))
{
    for (int b = 0; b < blocks; ++b, data += 8) {
        uint32_t y = VqGetBigEndian(data, 4);
        uint32_t z = VqGetBigEndian(data + 4, 4);
        block(y, z, key);
        VqPutBigEndian(data, y, 4);
        VqPutBigEndian(data + 4, z, 4);
    }
}

} // namespace

void VqTeaEncryptBlocks(unsigned char* data, int blocks, VqTeaKey& key)
{
    eachBlock(data, blocks, key, VqTeaEncryptBlock);
}

void VqTeaDecryptBlocks(unsigned char* data, int blocks, VqTeaKey& key)
{
    eachBlock(data, blocks, key, VqTeaDecryptBlock);
}

void VqTeaWipeKey(VqTeaKey& key)
{
    VqSecureZero(key.k, sizeof key.k);
}
