#ifndef VQ_IPC_TRACE_H
#define VQ_IPC_TRACE_H

#include "VqConApiTraceFormat.h"

/* The IPC provider's and the service table's trace identifiers (category
   IPCPR). */
#define VQ_IPC_ERROR VQ_TR_ERROR(TR_CATEGORY_IPC)
#define VQ_IPC_WARNING VQ_TR_WARNING(TR_CATEGORY_IPC)
#define VQ_IPC_SETUP VQ_TR_SETUP(TR_CATEGORY_IPC)
#define VQ_IPC_CLOSE VQ_TR_CLOSE(TR_CATEGORY_IPC)
#define VQ_IPC_SEND VQ_TR_SEND(TR_CATEGORY_IPC)
#define VQ_IPC_RECEIVE VQ_TR_RECEIVE(TR_CATEGORY_IPC)

#endif
