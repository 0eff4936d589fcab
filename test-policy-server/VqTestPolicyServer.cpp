/*
 * Runs the server's life cycle around one accept thread and a thread for each connection. Start
 * checks the configuration, opens a wake-up pipe and the listener, then launches AcceptLoop, which
 * sleeps in poll until a client connects or a byte arrives in the pipe. Other threads don't touch
 * the listener while the loop runs: they leave a request (the stop flag, or a refuse mode under
 * m_lock) and call Wake. m_served holds the live connections under m_lock, and Stop joins the
 * accept thread before it empties that list.
 */
#include "VqTestPolicyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "LumiqPrep.h"
#include "VqFips140Mode.h"
#include "VqTestConnection.h"
#include "VqTestListener.h"
#include "VqTestServerState.h"

namespace {

/* How long a refuse-mode change may take to reach the accept thread. */
const auto kRefuseModeWait = std::chrono::seconds(5);

} // namespace

// One connection and the thread that runs its Serve. The thread must be joined before the entry is
// dropped, since destroying a joinable std::thread ends the process.
struct CVqTestPolicyServer::Served {
    std::unique_ptr<CVqTestConnection> connection;
    std::thread thread;
};

CVqTestPolicyServer::CVqTestPolicyServer(const VqTestServerConfig& config)
    : m_state(new VqTestServerState(config)), m_listener(new CVqTestListener)
{
    m_state->faults.Load(config.faults);
    m_state->policy.SetMaxMessageSize(config.maxMessageSize);
    m_state->policy.Model().SetLog(&m_state->log);
    // No lock is needed yet, as no other thread exists; the accept thread applies this mode on its
    // first pass.
    m_refuseMode = config.faults.refuseMode;
}

CVqTestPolicyServer::~CVqTestPolicyServer()
{
    Stop();
}

CVqTestPolicy& CVqTestPolicyServer::Policy()
{
    return m_state->policy;
}

CVqTestSecretTable& CVqTestPolicyServer::Secrets()
{
    return m_state->config.secrets;
}

bool CVqTestPolicyServer::Start(std::string& error)
{
    if (m_running) {
        error = "the server is already running";
        return false;
    }
    const VqTestServerConfig& config = m_state->config;
    if (config.fipsMode != 0 && !CVqFips140Mode::SetMode(config.fipsMode)) {
        error = "cannot set the FIPS mode " + std::to_string(config.fipsMode);
        return false;
    }
    CVqFips140Mode::resolveSetting();
    if (Vq_LumiqPrep() != 0) {
        error = "the PKI toolkit cannot be used (is ZXPKIHOME set?)";
        return false;
    }
    if (config.secrets.Empty()) {
        error = "no agent secrets are configured";
        return false;
    }
    // Entries already in the model win over the file, so a restart neither reads it twice nor
    // disturbs what a test added.
    if (!config.policyFile.empty() && m_state->policy.Model().Empty() &&
        !m_state->policy.Model().LoadFile(config.policyFile, error))
        return false;
    if (config.quiet)
        m_state->log.Silence();
    else if (!m_state->log.Open(config.logFile, error))
        return false;
    // Non-blocking at both ends: the drain in AcceptLoop ends when the pipe is empty, and Wake
    // can't hang when it is full.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot make the wake-up pipe";
        return false;
    }
    /* A restarted server comes back on the port it had. */
    const unsigned short port = config.port != 0 ? config.port : m_port;
    if (!m_listener->Open(port, error)) {
        ::close(m_wakePipe[0]);
        ::close(m_wakePipe[1]);
        m_wakePipe[0] = m_wakePipe[1] = -1;
        return false;
    }
    m_port = m_listener->Port();
    m_state->policy.Model().Store().SetOwnPort(m_port);
    // Has to precede the thread: after an earlier Stop, the stop request still standing would end
    // AcceptLoop on its first pass.
    m_state->ClearStop();
    m_running = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    m_state->log.Line("listening on 127.0.0.1:%u", static_cast<unsigned>(m_port));
    return true;
}

void CVqTestPolicyServer::Stop()
{
    if (!m_running)
        return;
    // The request comes before the wake-up, so the loop finds it set once poll returns. After the
    // join nothing can add to m_served any more.
    m_state->RequestStop();
    Wake();
    m_acceptThread.join();

    std::list<std::unique_ptr<Served>> served;
    {
        // Connections are interrupted under the lock but joined after it is released, from a
        // private list, so OpenConnections isn't held up meanwhile. m_running changes under the
        // same lock because the wait in SetRefuseMode tests it; otherwise a waiter could miss the
        // notification and sleep out its time-out.
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& entry : m_served)
            entry->connection->Interrupt();
        served.swap(m_served);
        m_running = false;
    }
    m_refuseDone.notify_all();
    for (auto& entry : served)
        entry->thread.join();
    served.clear();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
    m_state->log.Line("stopped");
}

void CVqTestPolicyServer::Wake()
{
    const char byte = 1;
    // EAGAIN means the pipe is full, so a wake-up is already pending and this byte isn't needed.
    if (m_wakePipe[1] >= 0 && ::write(m_wakePipe[1], &byte, 1) < 0 && errno != EAGAIN)
        m_state->log.Line("cannot wake the accept thread");
}

void CVqTestPolicyServer::AcceptLoop()
{
    for (;;) {
        // Runs before each wait, so a refuse mode that arrives with a wake-up is applied on the
        // next turn of the loop, ahead of any further accept.
        ApplyRefuseMode();
        pollfd waits[2] = {{m_wakePipe[0], POLLIN, 0}, {m_listener->Socket(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            break;
        // Empties the pipe in one go: several wake-ups may collapse into one pass, which is enough
        // because the requests themselves are kept elsewhere.
        if (waits[0].revents != 0) {
            char drained[64];
            while (::read(m_wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (m_state->Stopping())
            break;
        if ((waits[1].revents & POLLIN) != 0)
            AcceptOne();
        ReapFinished();
    }
    m_listener->Close();
}

void CVqTestPolicyServer::ApplyRefuseMode()
{
    VqTestRefuseMode mode;
    long generation;
    {
        // Mode and generation are read together, so the generation published below belongs to the
        // mode acted on. A request that lands in between gets a higher number and its own pass.
        std::lock_guard<std::mutex> guard(m_lock);
        mode = m_refuseMode;
        generation = m_refuseRequested;
    }
    // Stays false when the listener is already in the wanted state, which clears an earlier
    // failure to reopen.
    bool failed = false;
    if (mode == VqTestRefuseMode::CloseListener && m_listener->IsOpen()) {
        m_listener->Close();
        m_state->log.Line("listener closed: connections are refused");
    } else if (mode != VqTestRefuseMode::CloseListener && !m_listener->IsOpen()) {
        std::string error;
        failed = !m_listener->Open(m_port, error);
        if (failed)
            m_state->log.Line("cannot listen again: %s", error.c_str());
        else
            m_state->log.Line("listening again on 127.0.0.1:%u", static_cast<unsigned>(m_port));
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refuseApplied = generation;
        m_listenerFailed = failed;
    }
    m_refuseDone.notify_all();
}

bool CVqTestPolicyServer::SetRefuseMode(VqTestRefuseMode mode)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_refuseMode = mode;
    // Each request takes a number and waits until the applied one reaches it. If two callers take
    // 4 and 5 before the accept thread looks, one pass publishes 5 and releases both, the later
    // mode having won.
    const long generation = ++m_refuseRequested;
    // With no accept thread to wait for, the mode is just stored; the next Start picks it up.
    if (!m_running)
        return true;
    guard.unlock();
    Wake();
    guard.lock();
    // The wait also ends when the server stops, so a caller isn't left waiting for a thread that
    // has gone.
    const bool applied = m_refuseDone.wait_for(guard, kRefuseModeWait, [&] {
        return m_refuseApplied >= generation || !m_running;
    });
    return applied && !m_listenerFailed;
}

void CVqTestPolicyServer::AcceptOne()
{
    int error = 0;
    const int s = m_listener->Accept(error);
    if (s < 0)
        return;
    // Taken before the refusal check, so a refused connection uses up a number too: if 3 is
    // refused, the next is 4. The accept thread alone uses the counter, hence no lock.
    const long id = m_nextConnectionId++;
    std::lock_guard<std::mutex> guard(m_lock);
    long open = 0;
    // Finished connections may still be listed until ReapFinished runs, so they don't count. With
    // a limit of 2 and two entries, one of them finished, open is 1 and the newcomer is served.
    for (auto& entry : m_served)
        open += entry->connection->Finished() ? 0 : 1;
    const bool refuse = m_refuseMode == VqTestRefuseMode::AcceptAndClose;
    if (refuse || open >= m_state->config.maxConnections) {
        /* Counted first: a test that sees the close finds the count. */
        m_state->stats.Update([](VqTestServerCounters& c) { ++c.connectionsRefused; });
        ::close(s);
        m_state->log.Line("connection %ld closed at once: %s", id,
                          refuse ? "refusing connections" : "too many connections");
        return;
    }
    std::unique_ptr<Served> entry(new Served);
    entry->connection.reset(new CVqTestConnection(s, id, *m_state));
    // The thread captures the raw pointer because entry is moved into the list below; the
    // connection object itself stays where it is on the heap.
    CVqTestConnection* connection = entry->connection.get();
    /* Counted before it is served, so no later count can be seen first. */
    m_state->stats.Update([](VqTestServerCounters& c) { ++c.connectionsAccepted; });
    try {
        entry->thread = std::thread([connection] { connection->Serve(); });
    } catch (const std::system_error&) {
        /* No thread to serve it: the connection object closes the socket. */
        m_state->stats.Update([](VqTestServerCounters& c) {
            --c.connectionsAccepted;
            ++c.connectionsRefused;
        });
        m_state->log.Line("connection %ld closed at once: no thread to serve it", id);
        return;
    }
    m_served.push_back(std::move(entry));
}

// Called by the accept thread once per pass, so a finished connection keeps its entry until
// something next wakes the loop.
void CVqTestPolicyServer::ReapFinished()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_served.begin(); it != m_served.end();) {
        if ((*it)->connection->Finished()) {
            (*it)->thread.join();
            it = m_served.erase(it);
        } else {
            ++it;
        }
    }
}

int CVqTestPolicyServer::OpenConnections()
{
    std::lock_guard<std::mutex> guard(m_lock);
    int open = 0;
    for (auto& entry : m_served)
        open += entry->connection->Finished() ? 0 : 1;
    return open;
}

// This and the fault setters below write straight to the shared settings; unlike SetRefuseMode
// they neither wake the accept thread nor wait for the change to be noticed.
void CVqTestPolicyServer::SetReplyDelay(int ms)
{
    m_state->faults.replyDelayMs = ms;
}

void CVqTestPolicyServer::SetDropReplies(bool drop)
{
    m_state->faults.dropReplies = drop;
}

void CVqTestPolicyServer::SetCloseAfterRequests(int count, VqTestCloseMode mode)
{
    m_state->faults.closeMode = mode;
    m_state->faults.closeAfterRequests = count;
}

void CVqTestPolicyServer::SetNeverHandshake(bool never)
{
    m_state->faults.neverHandshake = never;
}

void CVqTestPolicyServer::SetHandshakeFault(VqTestHandshakeFault fault)
{
    m_state->faults.handshakeFault = fault;
}

VqTestServerCounters CVqTestPolicyServer::Counters() const
{
    return m_state->stats.Snapshot();
}

bool CVqTestPolicyServer::WaitFor(const std::function<bool(const VqTestServerCounters&)>& done,
                                  int timeoutMs) const
{
    return m_state->stats.WaitUntil(done, std::chrono::milliseconds(timeoutMs));
}
