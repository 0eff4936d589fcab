#ifndef VQ_AGENT_KEY_CLOCK_H
#define VQ_AGENT_KEY_CLOCK_H

#include <cstdint>

/* The clock of the agent keys' staleness: monotonic, so a step of the
   wall clock neither keeps stale keys in use nor forces refreshes. */
typedef int64_t (*VqAgentKeyClockFn)();

/* Milliseconds of the clock in use. */
int64_t VqAgentKeyNowMs();

/* Replaces the clock (tests); null restores the monotonic one. */
void VqAgentKeySetClock(VqAgentKeyClockFn clock);

#endif
