#ifndef VQ_SIZE_MATH_H
#define VQ_SIZE_MATH_H

#include <climits>

/* Configured sizes gain or lose the header lengths of the layers below;
   the sums saturate instead of wrapping. */
inline int VqClampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

inline int VqAddToSize(int size, long long delta)
{
    return VqClampToInt(static_cast<long long>(size) + delta);
}

#endif
