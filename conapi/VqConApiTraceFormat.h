#ifndef VQ_CON_API_TRACE_FORMAT_H
#define VQ_CON_API_TRACE_FORMAT_H

/* printf-style lines of the connection API's trace facility. The text is
   formatted only when the identifier is enabled. */

#include "VqConApiTrace.h"

/* Never throws. */
void TR_LogFormat(int id, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Identifiers: category in the top 4 bits, class in the next 4. Information
   bits by subject: set-up, closing, sending, receiving. */
#define VQ_TR_ID(category, cls, bits)                                                              \
    static_cast<int>((static_cast<unsigned>(category) << 28) | ((cls) << 24) | (bits))
#define VQ_TR_ERROR(category) VQ_TR_ID(category, 1u, 0x000001u)
#define VQ_TR_WARNING(category) VQ_TR_ID(category, 2u, 0x000002u)
#define VQ_TR_SETUP(category) VQ_TR_ID(category, 3u, 0x000004u)
#define VQ_TR_CLOSE(category) VQ_TR_ID(category, 3u, 0x000008u)
#define VQ_TR_SEND(category) VQ_TR_ID(category, 3u, 0x000010u)
#define VQ_TR_RECEIVE(category) VQ_TR_ID(category, 3u, 0x000020u)

#endif
