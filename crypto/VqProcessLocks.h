#ifndef VQ_PROCESS_LOCKS_H
#define VQ_PROCESS_LOCKS_H

#include "KivLock.h"

/* The process-wide recursive mutexes created at load, in this order, and
   destroyed at process exit in reverse order. */
extern KivLock s_lock;          /* serialises the release of the transport trace file */
extern KivLock csINIT;          /* the monitoring registry's load-time lock */
extern KivLock fipsModeLibLock; /* opening, calling and closing the FIPS companion library */
extern KivLock lumiqInitLock;   /* the one-time toolkit initialisation */

#endif
