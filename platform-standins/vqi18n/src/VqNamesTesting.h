#ifndef VQ_NAMES_TESTING_H
#define VQ_NAMES_TESTING_H

#include <cstddef>

#include "VqPortable.h"

/* The test answers of vqi18n_testing.h: true when one was given (result
   set), false when the system is to answer. */
bool VqTestingHostName(char* buffer, size_t size, int& result);
bool VqTestingAddrInfo(const char* host, vqaddrinfo** list, int& result);
/* True when list was made by VqTestingAddrInfo (and is now freed). */
bool VqTestingFreeAddrInfo(vqaddrinfo* list);

#endif
