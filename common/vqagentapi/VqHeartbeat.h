#ifndef VQ_HEARTBEAT_H
#define VQ_HEARTBEAT_H

#include <memory>

struct Vq_AgentApi_Handle_s;

/* The heartbeat threads of agent handles and the tie between them and
   their handle: each thread holds a stop state that outlives the handle
   and sleeps on it; the handle's tear-down sets it, wakes the threads and
   waits until each has left before the handle goes. */

/* The name every heartbeat thread carries. */
constexpr const char* kVqHeartbeatThreadName = "vq-heartbeat";

struct VqHeartbeatState;

/* One heartbeat thread's hold on its handle's stop state. */
class VqHeartbeatLife {
public:
    explicit VqHeartbeatLife(std::shared_ptr<VqHeartbeatState> state);
    ~VqHeartbeatLife();
    VqHeartbeatLife(const VqHeartbeatLife&) = delete;
    VqHeartbeatLife& operator=(const VqHeartbeatLife&) = delete;

    /* Sleeps seconds, or until the handle's heartbeats stop: false then. */
    bool Sleep(long long seconds);

private:
    std::shared_ptr<VqHeartbeatState> m_state;
};

/* The body of a heartbeat thread. */
typedef void (*VqHeartbeatBody)(Vq_AgentApi_Handle_s* handle, VqHeartbeatLife& life);

/* Starts body on one more heartbeat thread of handle (through the
   KivThread trampoline); false when no thread started. */
bool VqStartHeartbeatThread(Vq_AgentApi_Handle_s* handle, VqHeartbeatBody body);

/* Stops the handle's heartbeat threads and returns once every one of them
   has ended. Called by the tear-down, without the handle's heartbeat
   mutex held. */
void VqStopHeartbeats(Vq_AgentApi_Handle_s* handle);

/* Heartbeat threads of every handle that have not yet left their body. */
int VqHeartbeatThreadsAlive();

/* The process-wide heartbeat flag, read and written atomically. */
bool VqHeartbeatRunning();
void VqSetHeartbeatRunning(bool running);

/* The seconds of one heartbeat hour: 3,600 (tests shorten it). */
long VqHeartbeatHourSeconds();
void VqSetHeartbeatHourSeconds(long seconds);

#endif
