#ifndef VQ_TEST_POLICY_SERVER_H
#define VQ_TEST_POLICY_SERVER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VqTestFaults.h"
#include "VqTestPolicy.h"
#include "VqTestSecretTable.h"
#include "VqTestServerConfig.h"
#include "VqTestServerCounters.h"

class CVqTestConnection;
class CVqTestListener;
struct VqTestServerState;

/* A policy server for tests, built on the library's responder side of the
   handshake, its server socket helpers, framed I/O and session ciphers. It
   listens on a loopback port, serves each agent connection on a thread of
   its own (a bounded number at once), answers requests from its policy, and
   shows the faults a test asks for. Every setter may be called while it
   runs, from any thread. */
class CVqTestPolicyServer {
public:
    explicit CVqTestPolicyServer(const VqTestServerConfig& config);
    ~CVqTestPolicyServer();
    CVqTestPolicyServer(const CVqTestPolicyServer&) = delete;
    CVqTestPolicyServer& operator=(const CVqTestPolicyServer&) = delete;

    /* Applies the FIPS mode, checks the PKI toolkit, opens the listener and
       starts accepting; false with a message. */
    bool Start(std::string& error);
    /* Closes the listener, shuts every connection down and joins every
       thread. Idempotent; the destructor calls it. */
    void Stop();
    bool Running() const { return m_running; }
    unsigned short Port() const { return m_port; }

    CVqTestPolicy& Policy();
    CVqTestSecretTable& Secrets();

    void SetReplyDelay(int ms);
    void SetDropReplies(bool drop);
    void SetCloseAfterRequests(int count, VqTestCloseMode mode);
    void SetNeverHandshake(bool never);
    void SetHandshakeFault(VqTestHandshakeFault fault);
    /* Takes effect before it returns: with CloseListener a connect is
       refused once this returns, and listening resumes on the same port
       when the mode goes back to None. false when the listener could not be
       opened again. */
    bool SetRefuseMode(VqTestRefuseMode mode);

    VqTestServerCounters Counters() const;
    /* true once the counters satisfy done, false after timeoutMs. */
    bool WaitFor(const std::function<bool(const VqTestServerCounters&)>& done, int timeoutMs) const;
    /* Connections being served now. */
    int OpenConnections();

private:
    struct Served;

    void AcceptLoop();
    void ApplyRefuseMode();
    void AcceptOne();
    void ReapFinished();
    void Wake();

    std::unique_ptr<VqTestServerState> m_state;
    std::unique_ptr<CVqTestListener> m_listener;
    unsigned short m_port = 0;
    std::atomic<bool> m_running{false};
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;
    long m_nextConnectionId = 1;

    std::mutex m_lock; /* guards the fields below and m_served */
    VqTestRefuseMode m_refuseMode = VqTestRefuseMode::None;
    long m_refuseRequested = 0; /* generation of the refuse mode asked for */
    long m_refuseApplied = 0;   /* generation the accept thread has applied */
    bool m_listenerFailed = false;
    std::condition_variable m_refuseDone;
    std::list<std::unique_ptr<Served>> m_served;
};

#endif
