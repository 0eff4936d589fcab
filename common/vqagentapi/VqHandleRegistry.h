#ifndef VQ_HANDLE_REGISTRY_H
#define VQ_HANDLE_REGISTRY_H

#include "VqAgentAPI.h"

/* The handles between a successful Vq_AgentApi_Init and their tear-down.
   A call pins its handle for as long as it uses it; tear-down first
   retires the handle, so that no new call gets through, and releases its
   memory only once the last pin is gone. A call on a handle that is not
   (or no longer) registered never dereferences it. */
namespace VqHandleRegistry {

struct Entry;

/* Makes handle pinnable. */
void Add(Vq_AgentApi_Handle_s* handle);

/* Takes handle out: later pins fail. The entry to wait on, null when the
   handle was never added. */
Entry* Retire(Vq_AgentApi_Handle_s* handle);

/* Waits until every pin of a retired entry is released and frees it. */
void WaitUntilIdle(Entry* entry);

/* VqHandlePin's two halves: the entry of a registered handle with one pin
   more, or null; and giving the pin back. */
Entry* Pin(Vq_AgentApi_Handle_s* handle);
void Unpin(Entry* entry);

} // namespace VqHandleRegistry

/* One call's pin on a handle; false when the handle is not registered. */
class VqHandlePin {
public:
    explicit VqHandlePin(Vq_AgentApi_Handle_s* handle);
    ~VqHandlePin();
    VqHandlePin(const VqHandlePin&) = delete;
    VqHandlePin& operator=(const VqHandlePin&) = delete;

    explicit operator bool() const { return m_entry != nullptr; }

private:
    VqHandleRegistry::Entry* m_entry;
};

#endif
