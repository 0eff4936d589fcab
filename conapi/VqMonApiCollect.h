#ifndef VQ_MON_API_COLLECT_H
#define VQ_MON_API_COLLECT_H

#include <cstddef>

/* The operational data of every registered component, polled through the
   registry's exported calls, concatenated into buffer (size bytes with the
   NUL; buffer[0] is NUL when there is none). A text is appended only when
   it is not empty and the whole still fits; a text that does not fit is
   skipped, and every polled text is released. Registry failures only make
   the result shorter. */
void VqMonApiCollectOperationalData(char* buffer, size_t size);

#endif
