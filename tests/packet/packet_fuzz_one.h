#ifndef TESTS_PACKET_PACKET_FUZZ_ONE_H
#define TESTS_PACKET_PACKET_FUZZ_ONE_H

#include <cstddef>
#include <cstdint>

/* Feeds one input to every reading path of the packet classes: as a received
   packet (header, reply attributes, request attributes), as a serializer
   with every read form, and as the value of a request attribute. Aborts when
   a result points outside the input or a cursor leaves its bounds; returns 0
   otherwise, as a libFuzzer entry point must. Compiled with -DVQ_LIBFUZZER
   and clang's -fsanitize=fuzzer,address, packet_fuzz_one.cpp is a complete
   fuzz target. */
int VqPacketFuzzOne(const uint8_t* data, size_t size);

#endif
