#ifndef VQ_CONFIG_FUZZ_ENTRY_H
#define VQ_CONFIG_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

/* Feeds one input to a configuration parser chosen by its first byte
   (modulo 3): 0 the host configuration file and its bootstrap keys, 1 a
   host configuration object (one attribute per line; a line starting with
   '!' gets an id other than 144), 2 the older text configuration file.
   Aborts when a parser accepts input into a record that breaks the
   record's rules. Returns 0. */
int VqFuzzConfigParsers(const uint8_t* data, size_t size);

#endif
