#ifndef VQ_CONNECTION_H
#define VQ_CONNECTION_H

#include "VqCacheLine.h"
#include "VqTliBuffer.h"
#include "vq_export.h"

class CVqAgentTliCryptoProvider;

/* Sleeps through select with no descriptors for seconds plus microseconds
   (the microseconds may exceed a second); select's result. */
VQ_CAPI int vq_tli_sleep(unsigned long seconds, long microseconds);

/* True when the calling thread's last socket error says the peer reset or
   dropped the connection (EINVAL, EPIPE, ECONNRESET). */
VQ_EXPORT bool IsLastErrorAReset();

/* One slot of a server's connection pool: at most one TCP connection with
   its own session cipher and transport buffer. The owning server changes
   the states under its mutex; a busy slot's socket, buffer and cipher are
   used only by the thread that owns it. Slots sit side by side in their
   pool, each on lines of its own: every request writes its slot. */
class VQ_EXPORT CVqConnection {
public:
    enum RetryState { RETRY_CN_NONE = 0, RETRY_CN_PENDING = 1, RETRY_CN_FAILED = 2 };
    enum State {
        STATE_CN_CLOSED = 0,   /* no socket, no cipher holder */
        STATE_CN_FREE = 1,     /* open, handshaken, idle in the pool */
        STATE_CN_BUSY = 2,     /* owned by exactly one thread */
        STATE_CN_TIMEDOUT = 3, /* owes the reply of a timed-out request */
        STATE_CN_ABORTING = 4  /* busy, socket shut because the server is disabled */
    };

    CVqConnection();
    /* Closes what is still open. */
    ~CVqConnection();
    CVqConnection(const CVqConnection&) = delete;
    CVqConnection& operator=(const CVqConnection&) = delete;

    /* Opens a closed slot on socket (-1 for none yet): a new cipher holder,
       its transport buffer's first block, state busy, last-freed and
       time-out times 0. An open slot is left alone; false then. */
    bool Init(int socket);
    bool Init() { return Init(-1); }

    /* Closes socket abortively (SO_LINGER on with 0 seconds, so the peer
       sees a reset at once); a negative socket is ignored. */
    static void CloseConnection(int socket);

    /* Closes the slot's socket, if any, and sets it to -1; the state is
       unchanged. An aborting slot's socket is only shut down (both ways),
       since its owner may still be using the descriptor: it is closed when
       the slot is released. */
    void ShutdownNetworkConn();

    /* Closes an open slot: state closed, socket closed, cipher holder
       deleted, buffer freed (wiped). A closed slot is left alone. */
    void Release();

    bool IsOpen() const { return m_State != STATE_CN_CLOSED; }

    alignas(kVqCacheLine) int m_RetryState;
    int m_State;
    CVqTliBuffer m_Buffer;
    int m_Socket;
    long m_LastFreed;    /* tick time the slot last went back to the pool */
    long m_TimedOutAt;   /* tick time its request timed out */
    long m_RequestStart; /* tick time the current request was sent; 0 after a time-out */
    CVqAgentTliCryptoProvider* m_pCrypto;
    /* The thread that took the slot last (its pool token), 0 for none:
       the pool leaves a thread's own connection to it while it can grow. */
    unsigned long m_Owner;
};

#endif
