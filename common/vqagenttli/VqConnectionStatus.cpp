/*
 * Waits within a fixed budget until enough sockets of a set are writable. CheckConnectionStatus
 * polls in slices and lets CheckWritableConnections count the usable sockets when a poll reports
 * events, closing failed ones on the way. Both work on parallel arrays, where fds[i] belongs to
 * set[i], and the writable flags are set only when the threshold is reached.
 */
#include "VqConnectionStatus.h"

#include <sys/socket.h>
#include <vector>

#include "VqConnection.h"
#include "VqDecimalText.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

const int kSliceMilliseconds = 200;
const int kBudgetMilliseconds = 2000;

#define VQ_STATUS_TRACE(name, ...) VQ_TRACE_MSG(VQ_TC_CLUSTER, name, __VA_ARGS__)

// POLLOUT alone does not prove that a connect succeeded: a failed one reports writable too, and
// SO_ERROR tells them apart. Reading SO_ERROR also clears it, so the answer must be acted on at
// once.
bool hasPendingError(int socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

} // namespace

bool CheckWritableConnections(pollfd* fds, Socket_Set_s* set, int count, int threshold)
{
    int writable = 0;
    for (int i = 0; i < count; ++i) {
        int socket = set[i].sock;
        if (socket < 0)
            continue;
        short events = fds[i].revents;
        if (events & POLLOUT) {
            if (hasPendingError(socket)) {
                VqDecimalText index(i), fd(socket);
                VQ_STATUS_TRACE("CheckWritableConnections",
                                "ERROR: getsockopt returned that %dth socket [FD#%d] is not reachable",
                                index.c_str(), fd.c_str());
                CVqConnection::CloseConnection(socket);
                // With -1 here later passes skip the entry, and the closed number is no longer in
                // the caller's set.
                set[i].sock = -1;
                /* The number may be reused at once: never poll it again. */
                fds[i].fd = -1;
            } else {
                ++writable;
            }
        } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            VqDecimalText index(i), fd(socket);
            VQ_STATUS_TRACE("CheckWritableConnections", "ERROR: Exception set on %dth socket [FD#%d]",
                            index.c_str(), fd.c_str());
        }
    }
    return writable >= threshold;
}

int CheckConnectionStatus(Socket_Set_s* set, int count, int threshold)
{
    if (count < 0 || (count > 0 && !set))
        return VQ_CONN_STATUS_POLL_ERROR;
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        fds[i].fd = set[i].sock;
        fds[i].events = POLLIN | POLLPRI | POLLOUT;
        fds[i].revents = 0;
    }

    /* Only the slices count against the budget, not the time a poll
       returned early: at most ten polls of 200 ms, each followed by a sleep
       of 200 ms, then one last poll of 0 ms. */
    int slice = kSliceMilliseconds;
    int counted = 0;
    int status;
    for (;;) {
        status = poll(fds.data(), static_cast<nfds_t>(count), slice);
        if (status < 0)
            break;
        if (status > 0 && CheckWritableConnections(fds.data(), set, count, threshold))
            break;
        // Tested after the poll so that the final 0 ms poll still counts. Status is forced to 0
        // because poll may have reported sockets, just fewer writable ones than the threshold.
        if (counted > kBudgetMilliseconds - 1) {
            status = 0;
            break;
        }
        vq_tli_sleep(0, slice * 1000L);
        counted += slice;
        // At counted 1800 a slice of 200 still fits; at 2000 the slice becomes 0, which makes the
        // next poll the last.
        if (counted + slice > kBudgetMilliseconds)
            slice = kBudgetMilliseconds - counted;
    }

    VqDecimalText statusText(status);
    VQ_STATUS_TRACE("CheckConnectionStatus", "select returned nSelectStatus=%d", statusText.c_str());
    if (status == 0) {
        VQ_STATUS_TRACE("CheckConnectionStatus", "TIMEOUT before we get enough writable connections");
        return VQ_CONN_STATUS_TIMEOUT;
    }
    if (status < 0) {
        VQ_STATUS_TRACE("CheckConnectionStatus", "SOCKET_ERROR");
        return VQ_CONN_STATUS_POLL_ERROR;
    }
    // A socket closed in the last pass still has POLLOUT in its revents, so sock is tested as
    // well.
    for (int i = 0; i < count; ++i)
        if (set[i].sock >= 0 && (fds[i].revents & POLLOUT))
            set[i].writable = true;
    return VQ_CONN_STATUS_READY;
}
