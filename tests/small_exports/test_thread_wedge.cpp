// The thread start trampoline on real threads.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <stdexcept>

#include "KivThread.h"

namespace {

// Written by callbacks on the started thread and read by the test thread after the join; SetUp
// resets these values before each test.
std::atomic<unsigned long> g_number{0};
std::atomic<void*> g_pointer{nullptr};
std::atomic<time_t> g_calledAt{0};

void NumberCallback(unsigned long value)
{
    g_number = value;
    g_calledAt = ::time(nullptr);
}

void PointerCallback(void* value)
{
    g_pointer = value;
    g_calledAt = ::time(nullptr);
}

void ThrowingCallback(unsigned long)
{
    throw std::runtime_error("lost");
}

/* Runs the trampoline on a thread of its own, as the library starts it. */
void* RunOnThread(KivThreadStartInfo* info)
{
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, nullptr, KivThread::ThreadFuncWedge, info), 0);
    // Starts as a non-null value, so a nullptr result can only have come from the finished thread.
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(pthread_join(thread, &result), 0);
    return result;
}

class ThreadWedge : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_number = 0;
        g_pointer = nullptr;
        g_calledAt = 0;
    }
};

TEST_F(ThreadWedge, NumberCallbackWinsOverPointerCallback)
{
    int marker = 0;
    // Both callbacks are set, and only the number one may run, so g_pointer has to stay null. The
    // pointer callback gets its turn in the second start, where the number callback is null.
    EXPECT_EQ(RunOnThread(new KivThreadStartInfo{NumberCallback, PointerCallback, 42, &marker, 0}),
              nullptr);
    EXPECT_EQ(g_number, 42u);
    EXPECT_EQ(g_pointer, nullptr);

    EXPECT_EQ(RunOnThread(new KivThreadStartInfo{nullptr, PointerCallback, 42, &marker, 0}), nullptr);
    EXPECT_EQ(g_pointer, &marker);
}

TEST_F(ThreadWedge, ExceptionsAndMissingCallbacksAreDropped)
{
    // An exception leaving a thread's start function would end the process, so the trampoline has
    // to catch it and still return null.
    EXPECT_EQ(RunOnThread(new KivThreadStartInfo{ThrowingCallback, nullptr, 1, nullptr, 0}), nullptr);
    EXPECT_EQ(RunOnThread(new KivThreadStartInfo{nullptr, nullptr, 1, nullptr, 0}), nullptr);
    // Null start data is passed directly, without a thread, and must simply return.
    EXPECT_EQ(KivThread::ThreadFuncWedge(nullptr), nullptr);
}

TEST_F(ThreadWedge, DelayedStartWaitsForItsTime)
{
    /* A start time in the past runs at once. */
    RunOnThread(new KivThreadStartInfo{NumberCallback, nullptr, 1, nullptr, ::time(nullptr) - 100});
    EXPECT_EQ(g_number, 1u);

    // Times are whole seconds, so one second ahead is the shortest delay that can be asked for.
    // RunOnThread joins the thread, so g_calledAt is final when it is compared.
    const time_t startAt = ::time(nullptr) + 1;
    RunOnThread(new KivThreadStartInfo{NumberCallback, nullptr, 2, nullptr, startAt});
    EXPECT_EQ(g_number, 2u);
    EXPECT_GE(g_calledAt.load(), startAt);
}

} // namespace
