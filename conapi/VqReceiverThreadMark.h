#ifndef VQ_RECEIVER_THREAD_MARK_H
#define VQ_RECEIVER_THREAD_MARK_H

/* The TCP/IP transport whose receiver thread the calling thread is, null on
   any other thread; only compared, never used to reach the transport. */
inline const void*& VqReceiverThreadTransport()
{
    static thread_local const void* transport = nullptr;
    return transport;
}

/* Such a thread never waits for another one: two deliveries on two
   connections may be closing each other's. */
inline bool VqOnReceiverThread()
{
    return VqReceiverThreadTransport() != nullptr;
}

#endif
