#ifndef VQ_TIME_SPLIT_H
#define VQ_TIME_SPLIT_H

#include <cstdint>

#include "VqTimeValue.h"

/* Splits a clock reading into whole seconds and milliseconds, both taken
   from one millisecond count. */
void VqSplitPreciseTime(int64_t seconds, int64_t microseconds, int& wholeSeconds,
                        int& milliseconds);

/* A duration in milliseconds as the frame measures it: seconds cut to 32
   bits times 1000 plus the microseconds / 1000, truncated toward zero, as a
   signed 32-bit value. */
int VqElapsedMilliseconds(const CTimeValue& elapsed);

#endif
