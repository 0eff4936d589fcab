#ifndef VQ_RECEIVER_THREAD_MARK_H
#define VQ_RECEIVER_THREAD_MARK_H

/* Whether the calling thread is a receiver thread of some TCP/IP transport.
   Such a thread never waits for another one: two deliveries on two
   connections may be closing each other's. */
inline bool& VqOnReceiverThread()
{
    static thread_local bool marked = false;
    return marked;
}

#endif
