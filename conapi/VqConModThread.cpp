/*
 * Wraps a thread that is either created by start() or already running and known by its id.
 * m_started tells the two states apart.
 */
#include "VqConModThread.h"

#include <pthread.h>

#include "VqThread.h"

namespace vqconapiutils {

ConModThread::ConModThread(Function function, void* argument)
    : m_function(function), m_started(false), m_argument(argument), m_threadId(0)
{
    initializeThreadId(&m_threadId);
}

ConModThread::ConModThread(unsigned long threadId)
    : m_function(nullptr), m_started(true), m_argument(nullptr), m_threadId(threadId)
{
}

int ConModThread::start()
{
    // A repeated start, or one on an adopted thread, succeeds without creating anything.
    if (m_started)
        return 0;
    if (!m_function || thread_create(&m_threadId, nullptr, m_function, m_argument) != 0)
        return -1;
    m_started = true;
    return 0;
}

int ConModThread::join()
{
    return pthread_join(static_cast<pthread_t>(m_threadId), nullptr);
}

unsigned long ConModThread::getId() const
{
    return getThreadId(m_threadId);
}

bool ConModThread::isCurrent() const
{
    // m_started comes first because before a start the id names no thread to compare.
    return m_started && pthread_equal(static_cast<pthread_t>(m_threadId), pthread_self()) != 0;
}

} // namespace vqconapiutils
