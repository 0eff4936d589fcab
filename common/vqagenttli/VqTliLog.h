#ifndef VQ_TLI_LOG_H
#define VQ_TLI_LOG_H

#include <initializer_list>

#include "vq_export.h"

/* The transport trace file: written only when VQ_TLI_LOG_FILE names a file. */
VQ_CAPI void tli_logVA(const char* format, int count, const char** texts);
VQ_CAPI int InitTliLog(void);
VQ_CAPI void ReleaseTliLog(void);

/* Writes one line whose message starts "[%s:%d] [%d-%d] " with the source
   file, line, process id and thread id, followed by format filled from
   texts (every number already turned into decimal text by the caller). */
void tli_logAt(const char* file, int line, const char* format,
               std::initializer_list<const char*> texts);

#define VQ_TLI_LOG(format, ...) tli_logAt(__FILE__, __LINE__, format, {__VA_ARGS__})

#endif
