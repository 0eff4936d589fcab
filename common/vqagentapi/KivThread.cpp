/*
 * Runs the callback of a new thread: it takes over the start record, waits for the start time if
 * one is set and still ahead, then calls the number callback or, without one, the pointer
 * callback.
 */
#include "KivThread.h"

#include <cxxabi.h>
#include <time.h>

#include <chrono>
#include <thread>

void* KivThread::ThreadFuncWedge(void* start)
{
    KivThreadStartInfo* info = static_cast<KivThreadStartInfo*>(start);
    if (!info)
        return nullptr;
    // Copied so that the record is already freed when the wait or the callback is cancelled or
    // throws.
    const KivThreadStartInfo copy = *info;
    delete info;

    if (copy.startAt != 0) {
        const time_t now = ::time(nullptr);
        if (copy.startAt > now)
            std::this_thread::sleep_for(std::chrono::seconds(copy.startAt - now));
    }
    try {
        if (copy.numberCallback)
            copy.numberCallback(copy.numberArg);
        else if (copy.pointerCallback)
            copy.pointerCallback(copy.pointerArg);
    } catch (abi::__forced_unwind&) {
        /* Thread cancellation unwinds through here and must go on. */
        throw;
    } catch (...) {
        /* Nothing above the trampoline could handle it. */
    }
    return nullptr;
}
