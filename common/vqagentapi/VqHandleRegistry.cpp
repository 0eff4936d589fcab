#include "VqHandleRegistry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace VqHandleRegistry {

struct Entry {
    std::atomic<long> pins{0};
    std::atomic<bool> retired{false};
    std::mutex lock;
    std::condition_variable idle;
};

namespace {

struct Table {
    std::shared_mutex lock;
    std::unordered_map<Vq_AgentApi_Handle_s*, Entry*> entries;
};

/* Created on first use and kept for the process, so a call racing with
   process exit never finds it destroyed. */
Table& table()
{
    static Table* t = new Table;
    return *t;
}

} // namespace

void Add(Vq_AgentApi_Handle_s* handle)
{
    /* Made before it goes in: a failed allocation leaves no empty slot. */
    std::unique_ptr<Entry> fresh(new Entry);
    Table& t = table();
    std::unique_lock<std::shared_mutex> hold(t.lock);
    if (t.entries.emplace(handle, fresh.get()).second)
        fresh.release();
}

Entry* Retire(Vq_AgentApi_Handle_s* handle)
{
    Table& t = table();
    std::unique_lock<std::shared_mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    if (found == t.entries.end())
        return nullptr;
    Entry* entry = found->second;
    t.entries.erase(found);
    entry->retired = true;
    return entry;
}

void WaitUntilIdle(Entry* entry)
{
    if (!entry)
        return;
    {
        /* A pin released just as the handle retired may not wake us: look
           again every few milliseconds. */
        std::unique_lock<std::mutex> hold(entry->lock);
        while (entry->pins.load() != 0)
            entry->idle.wait_for(hold, std::chrono::milliseconds(10));
    }
    delete entry;
}

Entry* Pin(Vq_AgentApi_Handle_s* handle)
{
    if (!handle)
        return nullptr;
    Table& t = table();
    std::shared_lock<std::shared_mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    if (found == t.entries.end())
        return nullptr;
    found->second->pins.fetch_add(1);
    return found->second;
}

void Unpin(Entry* entry)
{
    if (!entry->retired.load()) {
        /* The decrement is the last touch: a waiter may free the entry
           right after it. */
        entry->pins.fetch_sub(1);
        return;
    }
    /* Retired: the waiter checks the count under this lock, so it cannot
       free the entry before we let go of it. */
    std::lock_guard<std::mutex> hold(entry->lock);
    if (entry->pins.fetch_sub(1) == 1)
        entry->idle.notify_all();
}

} // namespace VqHandleRegistry

VqHandlePin::VqHandlePin(Vq_AgentApi_Handle_s* handle) : m_entry(VqHandleRegistry::Pin(handle))
{
}

VqHandlePin::~VqHandlePin()
{
    if (m_entry)
        VqHandleRegistry::Unpin(m_entry);
}
