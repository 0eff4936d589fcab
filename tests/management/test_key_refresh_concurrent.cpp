// Concurrent agent-key refreshes of one handle: one management request.
// Management requests of the host on several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ManagementTesting.h"
#include "VqKeyUpdate.h"

namespace {

class KeyRefresh : public VqManagementTest {};
class ConcurrentManagement : public VqManagementTest {};

} // namespace

TEST_F(KeyRefresh, ThreadsFindingStaleKeysSendOneRequest)
{
    Management().Enable();
    /* A slow reply keeps the first refresh in flight while the others arrive. */
    Server().SetReplyDelay(200);
    ASSERT_TRUE(Handle()->keys->AreKeysStale());

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            if (Handle()->keys->AreKeysStale()) {
                EXPECT_EQ(PerformKeyUpdate(Handle()), 1);
            }
        });
    go = true;
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(Management().Calls().size(), 1u);
    EXPECT_FALSE(Handle()->keys->AreKeysStale());
}

/* A request that times out while another thread's reply sets a new
   management value leaves that value in place. */
TEST_F(ConcurrentManagement, ATimedOutRequestKeepsTheValueAnotherReplySet)
{
    Management().Enable();
    Server().SetDropReplies(true);
    int slowResult = 0;
    std::thread slow([&] {
        Vq_AgentApi_ManagementCommand_s command = Command(5, "slow");
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        slowResult = Vq_AgentApi_DoManagement(Handle(), &command, &count, &list);
        Vq_AgentApi_FreeAttributes(count, list);
    });
    ASSERT_TRUE(Server().WaitFor(
        [](const VqTestServerCounters& counters) { return counters.Requests(7) >= 1; }, 30000));
    Server().SetDropReplies(false);
    Management().SetManagementValue(17);
    Vq_AgentApi_ManagementCommand_s command = Command(5, "fast");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_DoManagement(Handle(), &command, &count, &list), 1);
    Vq_AgentApi_FreeAttributes(count, list);
    slow.join();
    EXPECT_EQ(slowResult, -2);
    EXPECT_EQ(Handle()->managementValue, 17);
}
