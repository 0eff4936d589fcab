#ifndef VQ_TEST_FAILING_ALLOCATOR_H
#define VQ_TEST_FAILING_ALLOCATOR_H

/* Replaces every form of the global new and delete (so one allocator
   serves them all; a sanitizer's own forms would not match malloc) with
   one that can fail a chosen allocation: the failAt-th of the process
   (VqFailingAllocator::failAt, counted in count) or the threadFailAt-th of
   the calling thread (VqFailingAllocator::threadFailAt, counted in
   threadCount). 0 fails none; a negative value fails none but counts.
   Include in exactly one source file of a test program. */

#include <atomic>
#include <cstdlib>
#include <new>

namespace VqFailingAllocator {
inline std::atomic<long> failAt{0};
inline std::atomic<long> count{0};
inline thread_local long threadFailAt = 0;
inline thread_local long threadCount = 0;

inline bool FailsNow()
{
    const long at = failAt.load(std::memory_order_relaxed);
    if (at != 0 && count.fetch_add(1, std::memory_order_relaxed) + 1 == at)
        return true;
    return threadFailAt != 0 && ++threadCount == threadFailAt;
}
} // namespace VqFailingAllocator

void* operator new(std::size_t size)
{
    if (VqFailingAllocator::FailsNow())
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

#endif
