#ifndef VQ_TRANSACTION_IMPL_H
#define VQ_TRANSACTION_IMPL_H

#include <condition_variable>
#include <mutex>

#include "KivLock.h"
#include "VqConApiMessages.h"

namespace vqconapiutils {

/* A flag to wait for, with its own mutex. An auto-reset event clears the
   flag after each wait that saw it and wakes one waiter per signal. */
class Event {
public:
    enum { _WAIT_SIGNALED = 0, _WAIT_TIMEOUT = 1, _WAIT_ERROR = 2 };

    explicit Event(bool autoReset = true);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    /* Waits until signalled or, with timeoutMs above 0, until one deadline
       timeoutMs from now has passed; 0 waits without limit. */
    int wait(int timeoutMs);
    void signal();

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool autoReset;
    bool signalled;
};

} // namespace vqconapiutils

/* One transaction in flight: the caller's transaction, the mutex guarding
   its state, status and response, and the event its caller waits on. The
   caller waits on the event's mutex only, so the receiving thread can take
   the transaction's mutex and complete it meanwhile. */
class VqTransactionImpl {
public:
    explicit VqTransactionImpl(vqconapi::VqTransaction& transaction);
    VqTransactionImpl(const VqTransactionImpl&) = delete;
    VqTransactionImpl& operator=(const VqTransactionImpl&) = delete;

    /* Marks it waiting and waits; true when it was signalled (or had
       completed already). */
    bool waitForResponse();
    /* Completes it with status (timed out or cancelled) unless it has
       completed already, and wakes its caller. */
    void cancel(unsigned char status);
    /* Completes it with a response of type 2 or 3 (the payload copied);
       false when it had completed already. */
    bool complete(unsigned char type, const char* payload, unsigned size);

    vqconapi::VqTransaction& transaction;
    KivLock mutex;
    vqconapiutils::Event event;

private:
    void notify();
};

#endif
