#ifndef VQ_CONNECTION_STATUS_H
#define VQ_CONNECTION_STATUS_H

#include <poll.h>

#include "vq_export.h"

/* One server's socket in a parallel connect. */
struct Socket_Set_s {
    int sock = -1;            /* -1 none */
    bool nonBlocking = false; /* O_NONBLOCK was set and must be cleared again */
    bool writable = false;    /* the connect completed without error */
};

/* Whether a server's step of a parallel connect opened a socket. */
struct server_status_t {
    bool socketCreated = false;
};

/* Results of CheckConnectionStatus. */
enum {
    VQ_CONN_STATUS_READY = 0,      /* enough sockets writable (or the budget ran out with some) */
    VQ_CONN_STATUS_POLL_ERROR = 1,
    VQ_CONN_STATUS_TIMEOUT = 2
};

/* Waits for the connects started on the count sockets of set until at
   least threshold of them are writable without a pending error, polling in
   200 ms slices against a counted budget of 2,000 ms. Sockets found with a
   pending error are closed and their entries set to -1; on success every
   writable entry is marked. 0, 1 on a poll error (or a count of -1), 2 on a
   time-out. The caller closes whatever it does not keep. */
VQ_EXPORT int CheckConnectionStatus(Socket_Set_s* set, int count, int threshold);

/* One pass over the poll results: a socket reported writable counts when
   it has no pending error, else it is closed and its entry (and its poll
   slot) set to -1. True when at least threshold sockets count. */
VQ_EXPORT bool CheckWritableConnections(pollfd* fds, Socket_Set_s* set, int count, int threshold);

#endif
