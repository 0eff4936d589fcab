#ifndef VQ_CONSTANT_TIME_EQUAL_H
#define VQ_CONSTANT_TIME_EQUAL_H

/* Compares MACs and integrity values without an early exit, so the time
   taken tells nothing about where a forged value first differs. */
inline bool VqConstantTimeEqual(const unsigned char* a, const unsigned char* b, int n)
{
    unsigned char diff = 0;
    for (int i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

#endif
