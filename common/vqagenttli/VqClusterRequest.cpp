/*
 * Sends requests to the best server of the cluster, moves on when one fails, and brings failed
 * servers back. A server that fails goes from ACTIVE to INTER, and the thread that made this
 * change alone runs RecoverServer on it; Revive claims INACTIVE servers by the same kind of
 * change. m_Lock guards picks, state changes and counts but is released around network work, so a
 * slow server does not hold up other callers.
 */
#include "KivRWLock.h"
#include "VqClusterInternal.h"
#include "VqClusterLocks.h"
#include "VqRequestCopy.h"
#include "VqTickClock.h"
#include "VqTliBuffer.h"

// Expects a server that the caller has just moved to INTER, and a caller that is not holding
// m_Lock. Returns 0 when the request may be tried again, or the error code that should end it.
int CVqCluster::RecoverServer(int index, int result)
{
    CVqServerHandle* failed = m_Servers[index];
    if (result == 2) {
        /* A time-out: prune the idle and timed-out connections of every
           server still in use; a lone connection of a lone server goes at
           once, since it cannot be waited out. */
        KivAutoLock lock(m_Lock);
        const bool force = m_Servers.size() == 1 && VqServerOpenCount(failed) == 1;
        for (CVqServerHandle* server : m_Servers) {
            const CVqServerHandle::Vq_ServerState_t state = VqServerState(server);
            if (state == CVqServerHandle::INACTIVE || state == CVqServerHandle::ACTIVE ||
                state == CVqServerHandle::INTER)
                server->DeleteIdleConnections(force);
        }
    }
    if (VqServerOpenCount(failed) > 0) {
        /* Its timed-out connections are left to Revive. */
        KivAutoLock lock(m_Lock);
        failed->StateTransition(CVqServerHandle::INTER, CVqServerHandle::INACTIVE);
    } else {
        // Connects before taking the mutex, so other threads can go on picking servers meanwhile.
        const int opened = failed->InitConnections(1);
        KivAutoLock lock(m_Lock);
        failed->StateTransition(CVqServerHandle::INTER,
                                opened == 0 ? CVqServerHandle::ACTIVE : CVqServerHandle::INACTIVE);
    }
    // Counted after the change above, so a server that came straight back is included.
    KivAutoLock lock(m_Lock);
    int active = 0;
    for (const CVqServerHandle* server : m_Servers)
        if (VqServerState(server) == CVqServerHandle::ACTIVE)
            ++active;
    // With a threshold of 2, two servers still ACTIVE let the request go on; one ends it.
    if (active >= m_ActiveThreshold)
        return 0;
    VQ_CLUSTER_TRACE("ProcessRequest", "The number of active servers fell below the threshold.");
    // Takes effect only if the server has just become ACTIVE again; it then waits as INACTIVE for
    // Revive.
    failed->StateTransition(CVqServerHandle::ACTIVE, CVqServerHandle::INACTIVE);
    return result == 2 ? VQ_ERR_TIMEOUT : VQ_ERR_FAILURE;
}

int CVqCluster::ProcessRequest(CVqTliBuffer& tliBuffer)
{
    VqReadHold hold(*m_pRWLock);
    long start = GetTicks();
    bool startValid = start >= 0;
    if (!startValid)
        VQ_CLUSTER_TRACE("ProcessRequest", "GetTicks() failed for start time.");
    // Taken before the first attempt, since a retry needs the original request back in tliBuffer.
    VqRequestCopy request(tliBuffer);

    int result = VQ_ERR_FAILURE;
    // Code of the previous attempt. 0 can only mean that there was none, because a success leaves
    // the loop.
    int last = 0;
    for (;;) {
        int best = 0;
        CVqServerHandle* server;
        {
            KivAutoLock lock(m_Lock);
            /* The one hold of the mutex on a request's usual path: the
               successes noted since are counted with the pick. */
            if (startValid)
                CountPendingSuccesses(start);
            if (GetBestServerIndex(best) != 0) {
                // With no server left, the caller learns how the last attempt ended: 2 becomes a
                // time-out, anything else, including no attempt at all, a failure.
                result = last == 2 ? VQ_ERR_TIMEOUT : VQ_ERR_FAILURE;
                break;
            }
            server = m_Servers[best];
        }

        if (last != 0)
            request.Restore();
        // Runs without m_Lock, so requests of several threads can be in progress at once.
        const int r = server->ProcessRequest(tliBuffer, nullptr);
        last = r;

        if (r == 0) {
            // Another thread may have set the server to INACTIVE while this request was under way;
            // a good reply shows that it works, so it returns to rotation.
            if (VqServerState(server) == CVqServerHandle::INACTIVE) {
                KivAutoLock lock(m_Lock);
                server->StateTransition(CVqServerHandle::INACTIVE, CVqServerHandle::ACTIVE);
            }
            const long now = GetTicks();
            // Needs two valid clock readings, and a clock that ran backwards counts as 0 ticks.
            // The success is only noted here; a later pick adds it to the statistics under the
            // mutex.
            if (now > 0 && startValid)
                NoteSuccess(now - start > 0 ? now - start : 0);
            else
                VQ_CLUSTER_TRACE("ProcessRequest", "Timer Issues -- not updating statistics");
            result = VQ_OK;
            break;
        }

        VQ_CLUSTER_TRACE("ProcessRequest", "Request failed with %d error code.", r);
        bool recovering;
        {
            KivAutoLock lock(m_Lock);
            // When several threads fail on the same server, only one finds it ACTIVE. The others
            // skip recovery and go on to the deadline check.
            recovering = server->StateTransition(CVqServerHandle::ACTIVE, CVqServerHandle::INTER) ==
                         CVqServerHandle::ACTIVE;
        }
        if (recovering) {
            /* This thread alone moved the server out of rotation: it
               recovers it. */
            VQ_CLUSTER_TRACE("ProcessRequest", "Request failed with %d error code.", r);
            const int below = RecoverServer(best, r);
            if (below != 0) {
                result = below;
                break;
            }
        }

        /* The deadline also bounds the attempts on servers that others are
           recovering, so a flapping server cannot keep a caller forever. */
        if (!startValid) {
            // Without a start time there is no deadline, so the clock is read again and the time
            // allowed runs from here.
            start = GetTicks();
            startValid = start >= 0;
            continue;
        }
        int limit;
        {
            KivAutoLock lock(m_Lock);
            // In seconds: servers with time-outs of 30 and 60 give a limit of 180. It is checked
            // only after a failed attempt, so it does not cut off one in progress.
            limit = 2 * m_TimeoutSum;
        }
        if (TicksToSeconds(GetTicks() - start) > limit) {
            VQ_CLUSTER_TRACE("ProcessRequest", "Maximum request timeout %d has expired.", limit);
            result = VQ_ERR_TIMEOUT;
            break;
        }
    }
    return result;
}

// Makes one pass over the servers and returns true while fewer than m_ActiveThreshold are active,
// so true means that the cluster still falls short.
bool CVqCluster::Revive()
{
    VqReadHold hold(*m_pRWLock);
    VQ_CLUSTER_TRACE("Revive", "Entered Revive()");
    int active = 0;
    for (CVqServerHandle* server : m_Servers) {
        {
            KivAutoLock lock(m_Lock);
            const CVqServerHandle::Vq_ServerState_t state = VqServerState(server);
            if (state == CVqServerHandle::ACTIVE) {
                ++active;
                continue;
            }
            /* A FAILED server has no usable settings: nothing to connect. */
            if (state == CVqServerHandle::FAILED)
                continue;
            // Moving to INTER claims the server. If the change does not start from INACTIVE,
            // another thread was first and this one leaves the server alone.
            if (state == CVqServerHandle::INACTIVE &&
                server->StateTransition(CVqServerHandle::INACTIVE, CVqServerHandle::INTER) !=
                    CVqServerHandle::INACTIVE)
                continue;
        }

        // Existing connections are retried first; a server with none gets a single new one. Both
        // happen outside the mutex, and the result is entered under it.
        if (VqServerOpenCount(server) > 0) {
            int retried = server->RetryTimedoutConnections();
            VQ_CLUSTER_TRACE("Revive", "Retried Timed out connections");
            /* Slots still waiting for late replies keep waiting apart: a
               server that answers a fresh connection is back now, not
               once they have drained. */
            if (retried == CVqServerHandle::VQ_SERVER_NOT_RECOVERED &&
                server->ConnectFresh() == CVqServerHandle::VQ_SERVER_OK)
                retried = CVqServerHandle::VQ_SERVER_OK;
            KivAutoLock lock(m_Lock);
            if (retried != 0) {
                // Only 11 gives up the connections; after any other failure they stay for the next
                // pass.
                if (retried == 11)
                    server->ReleaseAllConnections();
                server->StateTransition(CVqServerHandle::INTER, CVqServerHandle::INACTIVE);
            } else if (server->StateTransition(CVqServerHandle::INTER, CVqServerHandle::ACTIVE) ==
                       CVqServerHandle::INTER) {
                ++active;
                // Done while m_Lock is still held, since the calculation reads the state of the
                // servers.
                RecalibrateDistribution();
            }
        } else {
            const int opened = server->InitConnections(1);
            KivAutoLock lock(m_Lock);
            if (opened != 0) {
                VQ_CLUSTER_TRACE("Revive",
                                 "Failed to creat connections, transitioning to Inactive State");
                server->StateTransition(CVqServerHandle::INTER, CVqServerHandle::INACTIVE);
            } else if (server->StateTransition(CVqServerHandle::INTER, CVqServerHandle::ACTIVE) ==
                       CVqServerHandle::INTER) {
                ++active;
                RecalibrateDistribution();
            }
        }
    }
    VQ_CLUSTER_TRACE("Revive", "Exiting Revive activeCount=%d", active);
    // m_ActiveThreshold is set by Enable under this mutex, so it is read under it too.
    KivAutoLock lock(m_Lock);
    return active < m_ActiveThreshold;
}
