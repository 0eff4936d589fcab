#ifndef VQ_TEST_SERVER_STATE_H
#define VQ_TEST_SERVER_STATE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "VqTestFaults.h"
#include "VqTestPolicy.h"
#include "VqTestServerConfig.h"
#include "VqTestServerCounters.h"
#include "VqTestServerLog.h"

/* What the server's threads share: set-up, policy, live faults, counters,
   log and the stop request. */
struct VqTestServerState {
    explicit VqTestServerState(const VqTestServerConfig& c) : config(c) {}

    VqTestServerConfig config;
    CVqTestPolicy policy;
    VqTestLiveFaults faults;
    CVqTestServerLog log;
    CVqTestServerStats stats;

    void RequestStop()
    {
        {
            std::lock_guard<std::mutex> guard(m_stopLock);
            m_stopping = true;
            m_stopSeen = true;
        }
        m_stopSignal.notify_all();
    }

    /* For a restart. */
    void ClearStop()
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_stopping = false;
        m_stopSeen = false;
    }

    /* Asked once per request: no lock. */
    bool Stopping() { return m_stopSeen.load(std::memory_order_acquire); }

    /* Waits ms milliseconds; false when the stop came first. */
    bool Pause(int ms)
    {
        std::unique_lock<std::mutex> guard(m_stopLock);
        return !m_stopSignal.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    }

private:
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stopping = false;
    std::atomic<bool> m_stopSeen{false};
};

#endif
