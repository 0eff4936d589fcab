/*
 * Checks that a KivLock can be retaken by its owner and keeps other threads out, that four
 * process-wide locks work without any setup by the test, and that the thread helpers store a
 * handle which also serves as the thread's id.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KivLock.h"
#include "VqProcessLocks.h"
#include "VqThread.h"

TEST(KivLock, RecursiveAndExclusive)
{
    KivLock lock;
    lock.Lock();
    lock.Lock(); /* the owner may take it again */
    lock.Unlock();
    lock.Unlock();

    // A plain long, so increments would be lost if two threads were ever inside together; 4
    // threads of 10000 rounds must give exactly 40000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                KivAutoLock outer(lock);
                KivAutoLock inner(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

TEST(KivLock, ProcessWideLocksExistAtLoad)
{
    for (KivLock* lock : {&s_lock, &csINIT, &fipsModeLibLock, &lumiqInitLock}) {
        lock->Lock();
        lock->Lock();
        lock->Unlock();
        lock->Unlock();
    }
}

namespace {

void* recordSelf(void* argument)
{
    *static_cast<unsigned long*>(argument) = static_cast<unsigned long>(pthread_self());
    return argument;
}

} // namespace

TEST(ThreadHelpers, CreateStoresTheHandleThatIsTheId)
{
    unsigned long id = 99;
    initializeThreadId(&id);
    EXPECT_EQ(id, 0u);
    unsigned int key = 5;
    initializeThreadKey(&key);
    EXPECT_EQ(key, 0u);

    pthread_attr_t attributes;
    ASSERT_EQ(thread_attr_init(&attributes), 0);
    unsigned long seen = 0;
    unsigned long thread = 0;
    ASSERT_EQ(thread_create(&thread, &attributes, recordSelf, &seen), 0);
    pthread_attr_destroy(&attributes);
    // The join comes before seen is read: it guarantees that recordSelf has written it.
    ASSERT_EQ(pthread_join(static_cast<pthread_t>(thread), nullptr), 0);
    EXPECT_NE(thread, 0u);
    EXPECT_EQ(getThreadId(thread), seen);
    EXPECT_EQ(getThreadId(static_cast<unsigned long>(pthread_self())),
              static_cast<unsigned long>(pthread_self()));
    // A missing start routine is reported as an error.
    EXPECT_NE(thread_create(&thread, nullptr, nullptr, nullptr), 0);
}
