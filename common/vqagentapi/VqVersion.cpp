/*
 * Returns a constant string, which callers must neither change nor free.
 */
#include "VqVersion.h"

const char* getProductVersion(void)
{
    return "Velomar Agent API 12.0.0 (libvqagentapi.so)";
}
