// Concurrent agent-key refreshes of one handle: one management request.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ManagementTesting.h"
#include "VqKeyUpdate.h"

namespace {

class KeyRefresh : public VqManagementTest {};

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
