#ifndef VQ_TLI_LOG_H
#define VQ_TLI_LOG_H

#include <initializer_list>

#include "vq_export.h"

/* The transport trace file: written only when VQ_TLI_LOG_FILE names a file. */
VQ_CAPI void tli_logVA(const char* format, int count, const char** texts);
VQ_CAPI int InitTliLog(void);
VQ_CAPI void ReleaseTliLog(void);

/* Writes one line: the prefix "[%s:%d] [%d-%d] " filled with the source
   file, line, process id and thread id, then format filled from texts.
   Callers pass the message without that prefix, which is always added here,
   and every number already turned into decimal text. */
void tli_logAt(const char* file, int line, const char* format,
               std::initializer_list<const char*> texts);

#define VQ_TLI_LOG(format, ...) tli_logAt(__FILE__, __LINE__, format, {__VA_ARGS__})

#endif
