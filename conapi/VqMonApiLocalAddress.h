#ifndef VQ_MON_API_LOCAL_ADDRESS_H
#define VQ_MON_API_LOCAL_ADDRESS_H

#include "VqPortable.h"

/* Size of the registry's address text with its terminator. */
enum { VQ_MONAPI_ADDRESS_SIZE = 100 };

/* Writes each address of list in numeric form into out (VQ_MONAPI_ADDRESS_SIZE
   bytes) and stops at the first that is not loop-back or link-local; an
   entry that cannot be converted is skipped, so out keeps the last text
   written (and stays as it was when none converts). */
void VqMonApiPickLocalAddress(const vqaddrinfo* list, char* out);

#endif
