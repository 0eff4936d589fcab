/*
 * Wraps pthread creation for callers that hold thread handles as unsigned long, reporting failures
 * as returned error codes rather than through errno.
 */
#include <cerrno>
#include <type_traits>

#include "VqThread.h"

static_assert(sizeof(pthread_t) == sizeof(unsigned long) && std::is_integral<pthread_t>::value,
              "a thread handle is held as its numeric value");

void initializeThreadId(unsigned long* id)
{
    if (id)
        *id = 0;
}

unsigned long getThreadId(unsigned long thread)
{
    return thread;
}

void initializeThreadKey(unsigned int* key)
{
    if (key)
        *key = 0;
}

int thread_create(unsigned long* thread, pthread_attr_t* attributes, void* (*entry)(void*),
                  void* argument)
{
    if (!thread || !entry)
        return EINVAL;
    // The handle goes through a local so that *thread keeps its earlier value when creation fails.
    // Null attributes are allowed and select the defaults.
    pthread_t handle;
    int result = pthread_create(&handle, attributes, entry, argument);
    if (result == 0)
        *thread = static_cast<unsigned long>(handle);
    return result;
}

int thread_attr_init(pthread_attr_t* attributes)
{
    if (!attributes)
        return EINVAL;
    return pthread_attr_init(attributes);
}
