/*
 * Keeps a pin count and a retired flag for each registered address in one table behind one mutex.
 * Add() starts an entry at one pin, Pin() and Unpin() move the count, and Retire() marks the entry
 * but leaves its pins. An entry is erased only by the Unpin() that brings a retired one to zero,
 * so an idle handle stays registered with no pins.
 */
#include "VqChannelHandles.h"

#include <mutex>
#include <unordered_map>

namespace VqChannelHandles {

namespace {

struct Entry {
    long pins = 0;
    bool retired = false;
};

struct Table {
    std::mutex lock;
    std::unordered_map<const void*, Entry> entries;
};

/* Kept for the life of the process: a call racing with exit never finds
   it destroyed. */
Table& table()
{
    static Table* t = new Table;
    return *t;
}

} // namespace

void Add(const void* handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Creates a missing entry or reuses one already there, so both fields are set afresh.
    Entry& entry = t.entries[handle];
    entry.pins = 1;
    entry.retired = false;
}

bool Pin(const void* handle)
{
    if (!handle)
        return false;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    if (found == t.entries.end() || found->second.retired)
        return false;
    ++found->second.pins;
    return true;
}

bool Unpin(const void* handle)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    if (found == t.entries.end())
        return false;
    // The count drops before the flag is tested: a retired handle with two pins gives false at 1,
    // then true at 0.
    if (--found->second.pins > 0 || !found->second.retired)
        return false;
    t.entries.erase(found);
    return true;
}

bool Retire(const void* handle)
{
    if (!handle)
        return false;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    if (found == t.entries.end() || found->second.retired)
        return false;
    found->second.retired = true;
    return true;
}

bool IsValid(const void* handle)
{
    if (!handle)
        return false;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.entries.find(handle);
    return found != t.entries.end() && !found->second.retired;
}

} // namespace VqChannelHandles
