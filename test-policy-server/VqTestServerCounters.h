#ifndef VQ_TEST_SERVER_COUNTERS_H
#define VQ_TEST_SERVER_COUNTERS_H

#include <array>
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

/* The counters under one lock, so a test can wait for a count. */
class CVqTestServerStats {
public:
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
        return m_counters;
    }

    /* true once the counters satisfy the predicate, false after the time-out. */
    bool WaitUntil(const std::function<bool(const VqTestServerCounters&)>& done,
                   std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, timeout, [&] { return done(m_counters); });
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    VqTestServerCounters m_counters;
};

#endif
