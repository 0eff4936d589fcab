#ifndef VQ_VERSION_H
#define VQ_VERSION_H

#include "vq_export.h"

/* The library's product and version banner. */
VQ_CAPI const char* getProductVersion(void);

#endif
