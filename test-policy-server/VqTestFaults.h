#ifndef VQ_TEST_FAULTS_H
#define VQ_TEST_FAULTS_H

#include <atomic>

/* The faults a test can make the test policy server show. */

/* How new connections are turned away. */
enum class VqTestRefuseMode {
    None,          /* listen and serve */
    CloseListener, /* no listening socket: a connect is refused */
    AcceptAndClose /* accept, then close at once */
};

/* How the server spoils a handshake. */
enum class VqTestHandshakeFault {
    None,
    CloseAfterHello, /* read the hello, then close */
    BadReply,        /* answer the hello with a reply of the wrong marker */
    UnknownAgent     /* the secret look-up knows no agent */
};

/* How a connection ends after its request limit. */
enum class VqTestCloseMode {
    Graceful, /* an orderly close: the agent reads the end of the stream */
    Reset     /* SO_LINGER 0: the agent sees the connection reset */
};

/* Initial fault settings. */
struct VqTestFaults {
    int replyDelayMs = 0;          /* wait this long before each reply */
    bool dropReplies = false;      /* read requests, never answer */
    int closeAfterRequests = 0;    /* end a connection after answering this many, the size
                                      query included (0: never) */
    VqTestCloseMode closeMode = VqTestCloseMode::Graceful;
    bool neverHandshake = false;   /* accept, then never answer the hello */
    VqTestHandshakeFault handshakeFault = VqTestHandshakeFault::None;
    VqTestRefuseMode refuseMode = VqTestRefuseMode::None;
};

/* The fault settings while the server runs: each read where it applies, so
   a change takes effect at the next request, handshake or connection. */
struct VqTestLiveFaults {
    std::atomic<int> replyDelayMs{0};
    std::atomic<bool> dropReplies{false};
    std::atomic<int> closeAfterRequests{0};
    std::atomic<VqTestCloseMode> closeMode{VqTestCloseMode::Graceful};
    std::atomic<bool> neverHandshake{false};
    std::atomic<VqTestHandshakeFault> handshakeFault{VqTestHandshakeFault::None};

    void Load(const VqTestFaults& faults)
    {
        replyDelayMs = faults.replyDelayMs;
        dropReplies = faults.dropReplies;
        closeAfterRequests = faults.closeAfterRequests;
        closeMode = faults.closeMode;
        neverHandshake = faults.neverHandshake;
        handshakeFault = faults.handshakeFault;
    }
};

#endif
