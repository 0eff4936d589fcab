#ifndef VQ_THREAD_H
#define VQ_THREAD_H

#include <pthread.h>

#include "vq_export.h"

/* Thin thread helpers: a thread is held as its handle's numeric value. */

/* *id = 0, meaning no thread. */
VQ_CAPI void initializeThreadId(unsigned long* id);
/* The numeric id of a thread handle: the handle's value itself. */
VQ_CAPI unsigned long getThreadId(unsigned long thread);
/* *key = 0. */
VQ_CAPI void initializeThreadKey(unsigned int* key);
/* Starts a POSIX thread and stores its handle in *thread; pthread_create's
   result. */
VQ_CAPI int thread_create(unsigned long* thread, pthread_attr_t* attributes,
                          void* (*entry)(void*), void* argument);
/* pthread_attr_init's result. */
VQ_CAPI int thread_attr_init(pthread_attr_t* attributes);

#endif
