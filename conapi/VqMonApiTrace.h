#ifndef VQ_MON_API_TRACE_H
#define VQ_MON_API_TRACE_H

/* The monitoring registry's trace lines (MONAPI category). */
enum {
    VQ_MONAPI_TR_ERROR = 0x31000001,
    VQ_MONAPI_TR_WARNING = 0x32000002,
    VQ_MONAPI_TR_INFO = 0x33000004,
};

/* Traces format with its one %s taken by text; formatted only when the
   identifier is enabled. */
void VqMonApiTrace(int id, const char* format, const char* text = nullptr);

#endif
