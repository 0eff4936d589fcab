/*
 * Runs the two background threads of a connection manager. ConnectionService wakes once per tick
 * to write back a pending shared secret, trace statistics at intervals and, every CMSLEEP ticks,
 * walk the clusters to disable, enable or revive them. DNSFlushThread flushes the server addresses
 * of the current cluster at a fixed interval. Both block signals first, sleep through the manager
 * and leave their loop once its running flag is cleared. State transitions here are made under the
 * manager's mutex, and a negative current index means that no cluster is chosen.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>

#include "VqAgentAPI.h"
#include "VqCEdge.h"
#include "VqAgentMessages.h"
#include "VqCluster.h"
#include "VqConfigFileManager.h"
#include "VqLogMessage.h"
#include "VqOperationFrame.h"

// Ticks between two fail-over passes. serviceLoop reads it again on every tick, so a new value
// counts while the thread is running.
int CMSLEEP = 30;

// Uses select without descriptors as a timer: 0 means the time has passed, -1 that the wait
// failed, for example because a signal interrupted it.
int cm_sleep(unsigned long seconds, long microseconds)
{
    timeval wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_usec = microseconds % 1000000;
    return select(0, nullptr, nullptr, nullptr, &wait);
}

namespace {

const char kServiceName[] = "ConnectionService";
const char kDnsName[] = "DNSFlushThread";
const int kStatisticsTicks = 15;

/* Background threads take no asynchronous signals; faults still reach them. */
void blockSignals()
{
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGSYS, SIGFPE, SIGABRT})
        sigdelset(&set, fault);
    // The mask belongs to the calling thread alone, so this has to run inside each background
    // thread.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void writeBackSecret(ConnectionMgr& manager)
{
    CVqConfigFileManager* file = manager.configFile;
    if (!file || !file->ConfigFileNeedsUpdate())
        return;
    bool written = false;
    // Success and written are separate results: a success that wrote nothing still clears the
    // pending flag, but logs no message.
    if (file->UpdateSharedSecretToFile(written)) {
        if (written)
            VqLogMessage(__FILE__, __LINE__, 0, VQ_MSG_SECRET_WRITTEN);
        file->ResetConfigFileNeedsUpdate();
    } else if (file->WriteErrorToLog()) {
        /* Logged once per pending secret; the write is tried every tick. */
        VqLogMessage(__FILE__, __LINE__, 0, VQ_MSG_SECRET_WRITE_FAILED);
        file->ResetWriteErrorToLog();
    }
}

void traceStatistics(ConnectionMgr& manager)
{
    // Read once, so that the test and the array access below use the same index even if another
    // thread resets it to -1 in between.
    const int current = manager.currentCluster;
    if (current < 0) {
        VQ_TRACE_MSG(VQ_TC_THREADS, kServiceName,
                     "Either no active clusters found or current cluster index has been reset "
                     "to enable fail-back/fail-over.");
    } else {
        VQ_TRACE(VQ_TC_STATISTICS, kServiceName, [&](VqTracing& record) {
            VqSetMessage(record, "Request handler statistics");
            record.SetData(42, manager.clusters[current].m_ClusterId);
            record.SetData(43, manager.clusterCount);
            record.SetData(41, manager.running ? "active" : "inactive");
        });
    }
    for (int i = 0; i < manager.clusterCount; ++i)
        manager.clusters[i].PrintStats(nullptr);
}

/* Gives up INACTIVE clusters behind an ACTIVE one, enables DISABLED ones
   while none before them is ACTIVE, and revives the rest; a revived
   cluster clears the current index so the next request picks the most
   preferred cluster again. */
void failOverPass(ConnectionMgr& manager)
{
    bool activeBefore = false;
    for (int i = 0; i < manager.clusterCount && manager.running; ++i) {
        CVqCluster& cluster = manager.clusters[i];
        CVqCluster::Vq_ClusterState_t state;
        {
            // The mutex is held only for short steps, not for the whole pass, and Revive below
            // runs without it.
            KivAutoLock hold(manager.mutex);
            state = cluster.GetState();
        }
        if (state == CVqCluster::INIT || state == CVqCluster::FAILED)
            continue;
        if (state == CVqCluster::INACTIVE && activeBefore) {
            KivAutoLock hold(manager.mutex);
            cluster.Disable();
            cluster.StateTransition(CVqCluster::INACTIVE, CVqCluster::DISABLED);
        } else if (state == CVqCluster::DISABLED) {
            if (!activeBefore) {
                KivAutoLock hold(manager.mutex);
                if (cluster.Enable() == CVqCluster::ENABLE_OK) {
                    cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::ACTIVE);
                    manager.SetCurrentClusterIndex(i);
                } else {
                    cluster.StateTransition(CVqCluster::DISABLED, CVqCluster::INACTIVE);
                }
            }
        } else if (!cluster.Revive()) {
            // ACTIVE clusters come through here too. Their transition from INACTIVE does not
            // apply, so the current index is reset only when a cluster really was INACTIVE.
            KivAutoLock hold(manager.mutex);
            if (cluster.StateTransition(CVqCluster::INACTIVE, CVqCluster::ACTIVE) ==
                CVqCluster::INACTIVE) {
                manager.previousCluster = manager.currentCluster.load();
                manager.currentCluster = -1;
            }
        }
        // Tests the state read at the start of this step. With states ACTIVE, INACTIVE, DISABLED,
        // the second cluster is disabled and the third is left alone.
        if (state == CVqCluster::ACTIVE)
            activeBefore = true;
    }
}


void serviceLoop(ConnectionMgr* manager)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_THREADS, kServiceName);
    manager->tick = 0;
    for (;;) {
        manager->SleepUnlessStopped(1);
        if (!manager->running)
            break;
        ++manager->tick;
        /* A tick whose work throws (out of memory) is tried again on the next. */
        VqAtCEdge([&] {
            writeBackSecret(*manager);
            if (manager->tick % kStatisticsTicks == 0)
                traceStatistics(*manager);
        });
        /* Read every tick; a host setting of 0 or less would divide by zero. */
        const int period = CMSLEEP < 1 ? 1 : CMSLEEP;
        // With a period of 30, statistics are traced at ticks 15 and 30; the count then returns to
        // 0, which starts the fail-over pass.
        manager->tick %= period;
        if (manager->tick == 0 && manager->clusterCount >= 1)
            VqAtCEdge([&] { failOverPass(*manager); });
    }
    frame.Leave(0);
}

void dnsLoop(ConnectionMgr* manager)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_THREADS, kDnsName);
    /* The interval the thread was started for, never the record's. */
    const long interval = static_cast<long>(manager->dnsInterval);
    for (;;) {
        manager->SleepUnlessStopped(interval);
        if (!manager->running)
            break;
        int current;
        {
            // Only the index is copied under the mutex; the flush runs after its release.
            KivAutoLock hold(manager->mutex);
            current = manager->currentCluster;
        }
        if (current >= 0)
            manager->clusters[current].DNSFlushServerAddress();
    }
    frame.Leave(0);
}

} // namespace

void ConnectionService(ConnectionMgr* manager)
{
    blockSignals();
    VqAtCEdge([&] { serviceLoop(manager); });
    // Stays outside VqAtCEdge: glibc ends a thread by unwinding its stack, and a catch-all handler
    // that swallowed this would abort the process.
    pthread_exit(nullptr);
}

void DNSFlushThread(ConnectionMgr* manager)
{
    blockSignals();
    VqAtCEdge([&] { dnsLoop(manager); });
    pthread_exit(nullptr);
}
