// Heartbeat threads and the lifetime of their handle: tear-down while they
// sleep, with another handle set up meanwhile (which sets the process-wide
// flag again), leaves no thread behind and none touches the released
// handle. Run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VqAgentHandleTesting.h"
#include "VqHeartbeat.h"

namespace {

/* The heartbeat threads of this process, known by their name. */
int Heartbeats()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == kVqHeartbeatThreadName)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

/* Waits up to 5 s for the heartbeat threads to be count (a joined thread's
   task may linger in /proc a moment after it has ended). */
int HeartbeatsBecome(int count)
{
    for (int i = 0; i < 500 && Heartbeats() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Heartbeats();
}

class HeartbeatLifetime : public VqPolicyServerTest {
protected:
    Vq_AgentApi_Handle_s* NewHandle()
    {
        VqAgentInitRecord record;
        record.Add(VqAgentServer(Port()));
        Vq_AgentApi_Handle_s* handle = nullptr;
        EXPECT_EQ(Vq_AgentApi_Init(record.Get(), &handle), 0);
        return handle;
    }
};

} // namespace

TEST_F(HeartbeatLifetime, TearDownEndsSleepingThreadsEvenWhenAnotherHandleSetsTheFlag)
{
    VqSetHeartbeatHourSeconds(1);
    Server().Policy().Model().Services().SetHeartbeatHours("1");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Vq_AgentApi_Handle_s* first = NewHandle();
        ASSERT_NE(first, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Vq_AgentApi_SetAgentInstanceInfo(first, nullptr, 0), 1);
        EXPECT_EQ(HeartbeatsBecome(3), 3) << "one more heartbeat thread per call";
        // Let them report a time or two, then tear down while they sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200 + 300 * round));
        Vq_AgentApi_Handle_s* second = NewHandle();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Vq_AgentApi_UnInit(&first), 0);
        EXPECT_EQ(VqHeartbeatThreadsAlive(), 0) << "ended when the tear-down returns";
        EXPECT_EQ(HeartbeatsBecome(0), 0);
        // The flag is set again by a new handle: nothing of the first wakes.
        Vq_AgentApi_Handle_s* third = NewHandle();
        EXPECT_EQ(Vq_AgentApi_SetAgentInstanceInfo(second, nullptr, 0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(VqHeartbeatThreadsAlive(), 1) << "only the second handle's";
        EXPECT_EQ(HeartbeatsBecome(1), 1);
        EXPECT_EQ(Vq_AgentApi_UnInit(&third), 0);
        EXPECT_EQ(Vq_AgentApi_UnInit(&second), 0);
        EXPECT_EQ(VqHeartbeatThreadsAlive(), 0) << "no heartbeat thread outlives its handle";
        EXPECT_EQ(HeartbeatsBecome(0), 0);
    }
}

TEST_F(HeartbeatLifetime, CallsRacingTheTearDownLeaveNoThread)
{
    VqSetHeartbeatHourSeconds(1);
    Vq_AgentApi_Handle_s* handle = NewHandle();
    ASSERT_NE(handle, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([handle] {
            for (int n = 0; n < 5; ++n)
                Vq_AgentApi_SetAgentInstanceInfo(handle, nullptr, 0);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Vq_AgentApi_Handle_s* doomed = handle;
    EXPECT_EQ(Vq_AgentApi_UnInit(&doomed), 0);
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(VqHeartbeatThreadsAlive(), 0);
    EXPECT_EQ(HeartbeatsBecome(0), 0);
}
