#ifndef VQ_FRAME_FUZZ_ENTRY_H
#define VQ_FRAME_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

/* Feeds a byte stream to the connection API's frame reassembly. Byte 0
   picks the first buffer size, byte 1 the cap (up to 64 KiB), byte 2 how
   the rest of the input is cut into reads. Aborts when the payloads
   delivered or the place where reading stops differ from reading the whole
   stream at once, or when the buffer passes the cap. Returns 0. */
int VqFuzzConapiFrames(const uint8_t* data, size_t size);

#endif
