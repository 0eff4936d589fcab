#ifndef VQ_CON_API_TRACE_H
#define VQ_CON_API_TRACE_H

/* The trace facility of the connection API and the monitoring registry.
   An identifier holds the category in its top 4 bits, the class in the next
   4 and a bit pattern in the low 24; a line is written when one of its bits
   is set in its category's mask. The masks come from "config/trace.conf"
   under $DARV_PS_ROOT, else $DARV_WA_ROOT, and start at 0 (nothing traced). */

#include "VqConApi.h"
#include "vq_export.h"

/* Categories (top 4 bits). */
enum {
    TR_CATEGORY_TCPIP = 0,
    TR_CATEGORY_IPC = 1,
    TR_CATEGORY_CONAPI = 2,
    TR_CATEGORY_MONAPI = 3,
    TR_CATEGORY_MONAGENTPROXY = 4,
    TR_CATEGORY_SNMPTRAPS = 5,
    TR_CATEGORY_COUNT = 6,
};

/* Classes (next 4 bits): errors and warnings go to the error callback,
   information lines to the information callback. */
enum { TR_CLASS_ERROR = 1, TR_CLASS_WARNING = 2, TR_CLASS_INFO = 3 };

/* Copies the callbacks (null: none) and loads the settings from the first
   root whose file loads; true when one did. Failures are reported only to
   the error callback. May run again: each run replaces the callbacks and
   re-applies the file. */
VQ_EXPORT bool TR_Init(const TR_Init_s* init);
/* Loads one settings file; false when it cannot be read. */
VQ_EXPORT bool TR_LoadSettings(const char* path);
/* Whether a line with this identifier would be written. */
VQ_EXPORT bool TR_IsEnabled(int id);
/* Writes "(TAG) > text" when enabled: to the trace file when one is open,
   else to the callback of the identifier's class. Safe on any thread. */
VQ_EXPORT void TR_Log(int id, const char* text);

#endif
