/*
 * Refreshes a handle's agent keys and installs keys found in an attribute list. PerformKeyUpdate
 * sends the refresh command while it holds the handle's mutex, and ReadKeys passes each recognised
 * attribute to the matching setter of the key set. Both return 1 on every path, so the result
 * tells a caller nothing.
 */
#include "VqKeyUpdate.h"

#include <pthread.h>

#include "VqAgentKey.h"
#include "VqAgentManagement.h"
#include "VqProtocol.h"
#include "VqSecureZero.h"

namespace {

constexpr long kRefreshKeysCommand = 1;

// Holds the mutex for a scope, so each return in it unlocks. Copying is deleted because a second
// object would unlock the same mutex again.
class KeyUpdateLock {
public:
    explicit KeyUpdateLock(pthread_mutex_t& mutex) : m_mutex(mutex)
    {
        pthread_mutex_lock(&m_mutex);
    }
    ~KeyUpdateLock() { pthread_mutex_unlock(&m_mutex); }
    KeyUpdateLock(const KeyUpdateLock&) = delete;
    KeyUpdateLock& operator=(const KeyUpdateLock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

// Key values are wiped before the list is released.
void releaseWiped(long count, Vq_AgentApi_Attribute_s* list)
{
    if (list == nullptr)
        return;
    for (long i = 0; i < count; ++i) {
        if (list[i].value != nullptr)
            VqSecureZero(list[i].value, static_cast<std::size_t>(list[i].valueLength));
    }
    Vq_AgentApi_FreeAttributes(count, list);
}

} // namespace

int ReadKeys(const Vq_AgentApi_Handle_s* handle, long count, const Vq_AgentApi_Attribute_s* list)
{
    if (handle == nullptr || handle->keys == nullptr || list == nullptr)
        return 1;
    CVqAgentKey& keys = *handle->keys;
    for (long i = 0; i < count; ++i) {
        const Vq_AgentApi_Attribute_s& entry = list[i];
        switch (entry.id) {
        // Setter results are dropped on purpose of the loop: a value that is not installed does
        // not stop the entries after it.
        case VQ_ATTR_NEXT_AGENT_KEY:
            (void)keys.SetNextKey(entry.value, entry.valueLength);
            break;
        case VQ_ATTR_LAST_AGENT_KEY:
            (void)keys.SetLastKey(entry.value, entry.valueLength);
            break;
        case VQ_ATTR_CURRENT_AGENT_KEY:
            (void)keys.SetCurrentKey(entry.value, entry.valueLength);
            break;
        case VQ_ATTR_STATIC_AGENT_KEY:
            (void)keys.SetStaticKey(entry.value, entry.valueLength);
            break;
        default:
            break;
        }
    }
    return 1;
}

int PerformKeyUpdate(Vq_AgentApi_Handle_s* handle)
{
    if (handle == nullptr || handle->keys == nullptr)
        return 1;
    KeyUpdateLock guard(handle->keyUpdate);
    // Tested again under the mutex: a caller that waited here while another refreshed the keys
    // finds them fresh and sends nothing.
    if (!handle->keys->AreKeysStale())
        return 1;
    Vq_AgentApi_ManagementCommand_s command = {};
    command.code = kRefreshKeysCommand;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    (void)Vq_AgentApi_DoManagement(handle, &command, &count, &list);
    // The returned list is not read here, only wiped and freed. A null list, as when the command
    // delivered none, is skipped.
    releaseWiped(count, list);
    return 1;
}
