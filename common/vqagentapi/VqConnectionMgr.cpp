/*
 * Chooses the cluster that requests go to and holds the signal that ends the manager's timed
 * waits. ChooseCluster keeps its choice until currentCluster is -1 again, which a failed request
 * brings about in the dispatcher along with setting previousCluster. SetCurrentClusterIndex
 * compares the new choice with that remembered one to log a move.
 */
#include <cstring>

#include "VqAgentAPI.h"
#include "VqAgentMessages.h"
#include "VqCluster.h"
#include "VqDecimalText.h"
#include "VqLogMessage.h"
#include "VqSecureZero.h"

ConnectionMgr::ConnectionMgr()
    : configFile(nullptr), clusters(nullptr), clusterCount(0), running(false), tick(0),
      serviceThread(0), dnsThread(0), currentCluster(-1), previousCluster(-1), dnsInterval(0),
      m_stopped(false)
{
    memset(&config, 0, sizeof config);
}

ConnectionMgr::~ConnectionMgr()
{
    VqSecureZero(config.sharedSecret, sizeof config.sharedSecret);
}

void ConnectionMgr::SetCurrentClusterIndex(int index)
{
    currentCluster = index;
    const int previous = previousCluster;
    // Going from 0 to 1 logs a fail-over, from 1 to 0 a fail-back; a first choice or a return to
    // the same cluster logs nothing.
    if (index < 0 || previous < 0 || index == previous)
        return;
    VqDecimalText from(previous);
    VqDecimalText to(index);
    VqLogMessage(__FILE__, __LINE__, 0, previous < index ? VQ_MSG_FAIL_OVER : VQ_MSG_FAIL_BACK,
                 {from.c_str(), to.c_str()});
}

int ConnectionMgr::ChooseCluster()
{
    const int current = currentCluster;
    if (current != -1)
        return current;
    // Looked at again below, since another thread may have chosen while this one waited for the
    // mutex.
    KivAutoLock hold(mutex);
    /* Tear-down disables the clusters under this mutex after clearing
       running: nothing may enable one behind its back. */
    if (currentCluster != -1 || !running)
        return currentCluster;
    for (int i = 0; i < clusterCount; ++i) {
        if (clusters[i].GetState() == CVqCluster::ACTIVE) {
            SetCurrentClusterIndex(i);
            return currentCluster;
        }
    }
    for (int i = 0; i < clusterCount; ++i) {
        CVqCluster& cluster = clusters[i];
        if (cluster.GetState() != CVqCluster::DISABLED)
            continue;
        if (cluster.Enable() == CVqCluster::ENABLE_OK) {
            cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::ACTIVE);
            SetCurrentClusterIndex(i);
            break;
        }
        // Marked INACTIVE, it is passed over by both loops until its state changes again.
        cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::INACTIVE);
    }
    return currentCluster;
}

bool ConnectionMgr::SleepUnlessStopped(long seconds)
{
    /* Bounded so the deadline cannot overflow the clock. */
    const long kLongest = 0x7fffffffL;
    if (seconds > kLongest)
        seconds = kLongest;
    std::unique_lock<std::mutex> hold(m_stopLock);
    // The predicate makes a Stop that came before the wait end it at once, and keeps a spurious
    // wake-up from cutting it short.
    m_stopSignal.wait_for(hold, std::chrono::seconds(seconds < 0 ? 0 : seconds),
                          [this] { return m_stopped; });
    return !m_stopped;
}

void ConnectionMgr::Stop()
{
    running = false;
    std::lock_guard<std::mutex> hold(m_stopLock);
    m_stopped = true;
    m_stopSignal.notify_all();
}
