#ifndef VQ_TEA_BLOCKS_H
#define VQ_TEA_BLOCKS_H

#include <stdint.h>

/* The chained TEA key: four words, k0 and k2 replaced after each block. */
struct VqTeaKey {
    uint32_t k[4];
};

void VqTeaLoadKey(const unsigned char bytes[16], VqTeaKey& key);

/* One block each way; the key moves on to the block's cipher words. */
void VqTeaEncryptBlock(uint32_t& y, uint32_t& z, VqTeaKey& key);
void VqTeaDecryptBlock(uint32_t& y, uint32_t& z, VqTeaKey& key);

/* Whole 8-byte blocks in place, chained from the first. */
void VqTeaEncryptBlocks(unsigned char* data, int blocks, VqTeaKey& key);
void VqTeaDecryptBlocks(unsigned char* data, int blocks, VqTeaKey& key);

void VqTeaWipeKey(VqTeaKey& key);

#endif
