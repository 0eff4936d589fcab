#ifndef VQ_TEST_SERVER_COUNTERS_H
#define VQ_TEST_SERVER_COUNTERS_H

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

/* What the test policy server has done so far. */
struct VqTestServerCounters {
    long connectionsAccepted = 0; /* connections taken on to be served */
    long connectionsRefused = 0;  /* accepted and closed at once (refuse mode, or too many) */
    long connectionsEnded = 0;    /* served connections that have been closed */
    long handshakesAes = 0;       /* completed handshakes by session cipher */
    long handshakesRc2 = 0;
    long handshakesRc4 = 0;
    long handshakesWithPrevious = 0; /* of those, authenticated by the previous secret */
    long handshakeFailures = 0;
    int lastHandshakeResult = 0;     /* the responder's last result code */
    unsigned long lastAgentVersion = 0;
    long repliesSent = 0;
    long repliesDropped = 0;
    long connectionsEndedByFault = 0; /* closed or reset after the request limit */
    long unreadableRequests = 0;      /* frames that did not decrypt or parse */
    std::array<long, 256> requests{}; /* requests read, by request code */

    long Handshakes() const { return handshakesAes + handshakesRc2 + handshakesRc4; }
    long Requests(int code) const { return code >= 0 && code < 256 ? requests[code] : 0; }
};

/* The counters under one lock, so a test can wait for a count; the ones
   every request moves are atomics of their own, so a request takes no lock
   (a wait looks at them every few milliseconds). */
class CVqTestServerStats {
public:
    void CountRequest(int code) { m_requests[code & 0xff].fetch_add(1, std::memory_order_relaxed); }
    void CountReplySent() { m_repliesSent.fetch_add(1, std::memory_order_relaxed); }
    void CountReplyDropped() { m_repliesDropped.fetch_add(1, std::memory_order_relaxed); }

    void Update(const std::function<void(VqTestServerCounters&)>& change)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            change(m_counters);
        }
        m_changed.notify_all();
    }

    VqTestServerCounters Snapshot() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return Merged();
    }

    /* true once the counters satisfy the predicate, false after the time-out. */
    bool WaitUntil(const std::function<bool(const VqTestServerCounters&)>& done,
                   std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            if (done(Merged()))
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            m_changed.wait_for(guard, std::min<std::chrono::steady_clock::duration>(
                                          deadline - now, std::chrono::milliseconds(5)));
        }
    }

private:
    /* Under m_lock. */
    VqTestServerCounters Merged() const
    {
        VqTestServerCounters counters = m_counters;
        counters.repliesSent += m_repliesSent.load(std::memory_order_relaxed);
        counters.repliesDropped += m_repliesDropped.load(std::memory_order_relaxed);
        for (size_t i = 0; i < counters.requests.size(); ++i)
            counters.requests[i] += m_requests[i].load(std::memory_order_relaxed);
        return counters;
    }

    std::array<std::atomic<long>, 256> m_requests{};
    std::atomic<long> m_repliesSent{0};
    std::atomic<long> m_repliesDropped{0};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    VqTestServerCounters m_counters;
};

#endif
