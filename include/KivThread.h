#ifndef KIV_THREAD_H
#define KIV_THREAD_H

#include <time.h>

#include "vq_export.h"

/* The start record of KivThread::ThreadFuncWedge: allocated with new by the
   starter, deleted by the trampoline. */
struct KivThreadStartInfo {
    void (*numberCallback)(unsigned long); /* called when set */
    void (*pointerCallback)(void*);        /* else this one */
    unsigned long numberArg;
    void* pointerArg;
    time_t startAt; /* seconds since the epoch; 0 starts at once */
};

class VQ_EXPORT KivThread {
public:
    KivThread() = delete;

    /* A thread entry: takes over the KivThreadStartInfo, waits until its
       start time, calls its callback and drops any exception that leaves
       it. Returns null. */
    static void* ThreadFuncWedge(void* start);
};

#endif
