#include "VqTransactionImpl.h"

#include <chrono>

#include "VqChannelTrace.h"

using vqconapi::VqMessage;
using vqconapi::VqTransaction;

namespace vqconapiutils {

Event::Event(bool autoReset) : autoReset(autoReset), signalled(false)
{
}

int Event::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(mutex);
    int result = _WAIT_SIGNALED;
    try {
        if (timeoutMs <= 0) {
            condition.wait(hold, [this] { return signalled; });
        } else {
            /* One deadline for the whole wait: spurious wake-ups do not
               restart the clock. */
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            if (!condition.wait_until(hold, deadline, [this] { return signalled; }))
                result = _WAIT_TIMEOUT;
        }
    } catch (...) {
        result = _WAIT_ERROR;
    }
    if (result == _WAIT_SIGNALED && autoReset)
        signalled = false;
    return result;
}

void Event::signal()
{
    std::lock_guard<std::mutex> hold(mutex);
    signalled = true;
    if (autoReset)
        condition.notify_one();
    else
        condition.notify_all();
}

} // namespace vqconapiutils

VqTransactionImpl::VqTransactionImpl(VqTransaction& transaction) : transaction(transaction)
{
}

bool VqTransactionImpl::waitForResponse()
{
    const unsigned id = transaction.id;
    {
        KivAutoLock hold(mutex);
        if (transaction.state == VqTransaction::TRANSACTION_STATE_COMPLETED) {
            TR_LogFormat(VQ_CHANNEL_RECEIVE,
                         "Channel; no need to wait for the transaction respose.%37sThe "
                         "transaction is already completed.",
                         "");
            return true;
        }
        transaction.state = VqTransaction::TRANSACTION_STATE_WAITING;
    }
    TR_LogFormat(VQ_CHANNEL_RECEIVE, "Channel; transaction[%u] waiting...", id);
    const int result = event.wait(transaction.timeoutMs);
    TR_LogFormat(VQ_CHANNEL_RECEIVE, "Channel; transaction[%u] waiting ret=%d.", id, result);
    return result == vqconapiutils::Event::_WAIT_SIGNALED;
}

void VqTransactionImpl::cancel(unsigned char status)
{
    TR_LogFormat(VQ_CHANNEL_CLOSE, "Channel; cancelling transaction id=%u", transaction.id);
    {
        KivAutoLock hold(mutex);
        if (transaction.state == VqTransaction::TRANSACTION_STATE_COMPLETED)
            return;
        transaction.state = VqTransaction::TRANSACTION_STATE_COMPLETED;
        transaction.status = status;
    }
    notify();
}

bool VqTransactionImpl::complete(unsigned char type, const char* payload, unsigned size)
{
    {
        KivAutoLock hold(mutex);
        if (transaction.state == VqTransaction::TRANSACTION_STATE_COMPLETED) {
            TR_LogFormat(VQ_CHANNEL_ERROR,
                         "Cannot process transaction response;%25sthe transaction is already "
                         "completed.%25sDropping the response.",
                         "", "");
            return false;
        }
        transaction.state = VqTransaction::TRANSACTION_STATE_COMPLETED;
        if (transaction.response.setDataAndCopy(payload, size)) {
            transaction.status = VqTransaction::TRANSACTION_STATUS_OK;
            transaction.response.isError = type == VqMessage::MSG_RESPONSE_ERR;
            transaction.response.type = type;
        } else {
            /* No memory for the response: the caller learns it failed. */
            TR_LogFormat(VQ_CHANNEL_ERROR, "Unable to allocate memory");
            transaction.status = VqTransaction::TRANSACTION_STATUS_CANCELED;
        }
    }
    notify();
    return true;
}

void VqTransactionImpl::notify()
{
    TR_LogFormat(VQ_CHANNEL_RECEIVE, "Channel; transaction[%u] notifying...", transaction.id);
    event.signal();
}
