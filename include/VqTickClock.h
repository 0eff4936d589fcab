#ifndef VQ_TICK_CLOCK_H
#define VQ_TICK_CLOCK_H

#include <atomic>

#include "vq_export.h"

/* The process-wide tick clock of the policy-server transport: every time-out
   and statistic counts its ticks.

   Normally a tick is a microsecond of the monotonic clock (1,000,000 ticks
   per second), which keeps running while threads wait and never jumps with
   the time of day. Once the flag below is set the ticks are wall-clock
   seconds instead; it is set for good when the clock is found broken. */
extern VQ_EXPORT std::atomic<bool> g_bUseRegularPerformanceCounter;

/* Ticks per second of the current source. */
long TicksPerSecond();

/* The current tick value; negative when the source could not be read. */
long GetTicks();

/* Reads the current source once and, when it returned a negative value,
   switches the process to wall-clock seconds. True when it switched. */
bool CheckTickSource();

/* A difference of two tick values as whole seconds (truncated toward zero). */
int TicksToSeconds(long ticks);

/* A tick count as milliseconds (truncated toward zero). */
long TicksToMilliseconds(long ticks);

#endif
