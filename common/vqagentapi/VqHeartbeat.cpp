#include "VqHeartbeat.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "KivThread.h"
#include "VqAgentAPI.h"
#include "VqThread.h"

struct VqHeartbeatState {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    int running = 0;                /* threads started and not yet ended */
    std::vector<pthread_t> joinable; /* those the tear-down joins */
};

namespace {

std::atomic<long> g_hourSeconds{3600};
std::atomic<int> g_alive{0};

/* The stop state of every handle that started a heartbeat thread. */
struct States {
    std::mutex lock;
    std::map<Vq_AgentApi_Handle_s*, std::shared_ptr<VqHeartbeatState>> byHandle;
};

States& states()
{
    static States* all = new States;
    return *all;
}

/* What a new thread is handed: its handle, its body and its hold. */
struct Ticket {
    Vq_AgentApi_Handle_s* handle;
    VqHeartbeatBody body;
    std::shared_ptr<VqHeartbeatState> state;
};

void runTicket(void* start)
{
    Ticket* ticket = static_cast<Ticket*>(start);
    Vq_AgentApi_Handle_s* handle = ticket->handle;
    VqHeartbeatBody body = ticket->body;
    VqHeartbeatLife life(std::move(ticket->state));
    delete ticket;
    /* Named, so a look at the process tells heartbeats apart. */
    pthread_setname_np(pthread_self(), kVqHeartbeatThreadName);
    body(handle, life);
}

} // namespace

VqHeartbeatLife::VqHeartbeatLife(std::shared_ptr<VqHeartbeatState> state)
    : m_state(std::move(state))
{
    ++g_alive;
}

VqHeartbeatLife::~VqHeartbeatLife()
{
    --g_alive;
    VqHeartbeatState& state = *m_state;
    std::lock_guard<std::mutex> hold(state.lock);
    --state.running;
    if (!state.stopping) {
        /* Ended by the flag, not by its handle's tear-down: nobody will
           join it. */
        const pthread_t self = pthread_self();
        auto mine = std::find_if(state.joinable.begin(), state.joinable.end(),
                                 [&](pthread_t t) { return pthread_equal(t, self); });
        if (mine != state.joinable.end()) {
            state.joinable.erase(mine);
            pthread_detach(self);
        }
    }
    state.wake.notify_all();
}

bool VqHeartbeatLife::Sleep(long long seconds)
{
    VqHeartbeatState& state = *m_state;
    std::unique_lock<std::mutex> hold(state.lock);
    /* In steps of a day: a time point hours * 3,600 away may not be
       representable. */
    const long long kStep = 86400;
    while (seconds > 0 && !state.stopping) {
        const long long now = std::min(seconds, kStep);
        state.wake.wait_for(hold, std::chrono::seconds(now), [&] { return state.stopping; });
        seconds -= now;
    }
    return !state.stopping;
}

bool VqStartHeartbeatThread(Vq_AgentApi_Handle_s* handle, VqHeartbeatBody body)
{
    std::shared_ptr<VqHeartbeatState> state;
    {
        States& all = states();
        std::lock_guard<std::mutex> hold(all.lock);
        std::shared_ptr<VqHeartbeatState>& slot = all.byHandle[handle];
        if (!slot)
            slot = std::make_shared<VqHeartbeatState>();
        state = slot;
    }
    Ticket* ticket = new (std::nothrow) Ticket{handle, body, state};
    KivThreadStartInfo* info = new (std::nothrow) KivThreadStartInfo{nullptr, runTicket, 0, ticket, 0};
    if (!ticket || !info) {
        delete ticket;
        delete info;
        return false;
    }
    /* Held across the start, so the thread cannot end before it is known. */
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->stopping) {
        delete ticket;
        delete info;
        return false;
    }
    unsigned long thread = 0;
    if (thread_create(&thread, nullptr, KivThread::ThreadFuncWedge, info) != 0) {
        delete ticket;
        delete info;
        return false;
    }
    ++state->running;
    state->joinable.push_back(static_cast<pthread_t>(thread));
    return true;
}

void VqStopHeartbeats(Vq_AgentApi_Handle_s* handle)
{
    std::shared_ptr<VqHeartbeatState> state;
    {
        States& all = states();
        std::lock_guard<std::mutex> hold(all.lock);
        auto found = all.byHandle.find(handle);
        if (found == all.byHandle.end())
            return;
        state = found->second;
        all.byHandle.erase(found);
    }
    std::vector<pthread_t> threads;
    {
        std::unique_lock<std::mutex> hold(state->lock);
        state->stopping = true;
        state->wake.notify_all();
        state->wake.wait(hold, [&] { return state->running == 0; });
        threads.swap(state->joinable);
    }
    /* Joined, so no thread runs on in this library's code afterwards. */
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
}

bool VqHeartbeatRunning()
{
    return __atomic_load_n(&g_bHeartBeatRunning, __ATOMIC_ACQUIRE);
}

void VqSetHeartbeatRunning(bool running)
{
    __atomic_store_n(&g_bHeartBeatRunning, running, __ATOMIC_RELEASE);
}

long VqHeartbeatHourSeconds()
{
    return g_hourSeconds.load();
}

void VqSetHeartbeatHourSeconds(long seconds)
{
    g_hourSeconds.store(seconds > 0 ? seconds : 1);
}

int VqHeartbeatThreadsAlive()
{
    return g_alive.load();
}
