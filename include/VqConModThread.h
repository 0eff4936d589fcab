#ifndef VQ_CON_MOD_THREAD_H
#define VQ_CON_MOD_THREAD_H

#include "vq_export.h"

namespace vqconapiutils {

/* A joinable thread of the connection API, started on demand. */
class VQ_EXPORT ConModThread {
public:
    enum { THREAD_STATE_CREATED = 0, THREAD_STATE_RUNNING = 1, THREAD_STATE_SUSPEND = 2 };

    typedef void* (*Function)(void*);

    /* Not started yet. */
    ConModThread(Function function, void* argument);
    /* Wraps a running thread. */
    explicit ConModThread(unsigned long threadId);
    ConModThread(const ConModThread&) = delete;
    ConModThread& operator=(const ConModThread&) = delete;

    /* 0 when started (or already running), -1 when the thread could not be
       created. */
    int start();
    /* pthread_join's result. */
    int join();
    unsigned long getId() const;
    /* Whether the calling thread is this thread. */
    bool isCurrent() const;

private:
    Function m_function;
    bool m_started;
    void* m_argument;
    unsigned long m_threadId;
};

} // namespace vqconapiutils

#endif
