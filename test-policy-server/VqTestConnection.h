#ifndef VQ_TEST_CONNECTION_H
#define VQ_TEST_CONNECTION_H

#include <atomic>
#include <mutex>

struct VqTestServerState;

/* One agent connection of the test policy server, served by its own
   thread: the handshake, then requests until the agent closes, a fault ends
   it or the server stops. */
class CVqTestConnection {
public:
    CVqTestConnection(int socket, long id, VqTestServerState& state);
    ~CVqTestConnection();
    CVqTestConnection(const CVqTestConnection&) = delete;
    CVqTestConnection& operator=(const CVqTestConnection&) = delete;

    /* The thread body; closes the socket before it returns. */
    void Serve();
    /* Shuts the socket down (from another thread) so every wait on it ends. */
    void Interrupt();
    bool Finished() const { return m_finished.load(); }

private:
    class Session;

    /* Forgets the socket under the lock before closing it, so Interrupt
       never touches a descriptor that was closed and handed out again. */
    int ReleaseSocket();
    void Close(bool reset);

    VqTestServerState& m_state;
    const long m_id;
    std::mutex m_socketLock;
    int m_socket;
    std::atomic<bool> m_finished{false};
};

#endif
