/*
 * Keeps a fixed array of pollfd entries as a set of handles to wait on, much like the sets used
 * with select. Set fills entries, VqAgentTli_IOMux hands the array to poll, and the answers land
 * in the revents fields, which IsSet and the iterator then read. m_count is the length of the used
 * front part, holes included: a cleared entry has the handle -1, which poll skips and a later Set
 * reuses.
 */
#include "VqAgentTliHandleSet.h"

#include <climits>
#include <cstring>

namespace {

/* The one direction a flag word selects: read wins over write. */
short EventMaskOf(int flags)
{
    if (flags & VQ_TLI_HANDLE_READ)
        return POLLIN;
    if (flags & VQ_TLI_HANDLE_WRITE)
        return POLLOUT;
    return 0;
}

/* Requested events of Set: the write bit replaces the read bit. */
short RequestedEventsOf(int flags)
{
    short events = 0;
    if (flags & VQ_TLI_HANDLE_READ)
        events = POLLIN;
    if (flags & VQ_TLI_HANDLE_WRITE)
        events = POLLOUT;
    return events;
}

int PollMillisecondsOf(const timeval* timeout)
{
    if (timeout == nullptr)
        return -1;
    // Fractions of a millisecond are cut off: 1 s and 500999 us give 1500, while 999 us alone give
    // 0, which makes poll return at once.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
    if (ms < 0)
        return 0;
    if (ms > INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms);
}

} // namespace

CVqAgentTliHandleSet::CVqAgentTliHandleSet() : m_numSet(0), m_count(0) {}

CVqAgentTliHandleSet::CVqAgentTliHandleSet(const CVqAgentTliHandleSet& other)
    : m_numSet(other.m_numSet), m_count(other.m_count)
{
    std::memcpy(m_entries, other.m_entries, sizeof(pollfd) * static_cast<size_t>(m_count));
}

CVqAgentTliHandleSet& CVqAgentTliHandleSet::operator=(const CVqAgentTliHandleSet& other)
{
    if (this != &other) {
        m_numSet = other.m_numSet;
        m_count = other.m_count;
        std::memcpy(m_entries, other.m_entries, sizeof(pollfd) * static_cast<size_t>(m_count));
    }
    return *this;
}

// Takes the first hole, otherwise extends the used part by one. A handle that is already present
// gets a further entry, and a full array leaves the set unchanged without telling the caller.
void CVqAgentTliHandleSet::Set(int handle, int flags)
{
    int slot = -1;
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[i].fd == -1) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (m_count >= MaxEntries)
            return;
        slot = m_count++;
    }
    m_entries[slot].fd = handle;
    m_entries[slot].events = RequestedEventsOf(flags);
    m_entries[slot].revents = 0;
}

void CVqAgentTliHandleSet::Clear(int handle, int)
{
    // The loop goes on after a match because a handle may occupy several entries. m_count stays as
    // it is, since entries behind the new hole may still be in use.
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[i].fd == handle) {
            m_entries[i].fd = -1;
            m_entries[i].events = 0;
            m_entries[i].revents = 0;
        }
    }
}

bool CVqAgentTliHandleSet::IsSet(int handle, int flags) const
{
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[i].fd == handle)
            return (m_entries[i].revents & EventMaskOf(flags)) != 0;
    }
    return false;
}

void CVqAgentTliHandleSet::ClearAll()
{
    for (int i = 0; i < m_count; ++i) {
        m_entries[i].fd = -1;
        m_entries[i].events = 0;
        m_entries[i].revents = 0;
    }
    m_count = 0;
    m_numSet = 0;
}

int CVqAgentTliHandleSet::GetNumSet() const { return m_numSet; }

int CVqAgentTliHandleSet::GetMaxSet(int) const { return 0; }

void CVqAgentTliHandleSet::Sync() {}

CVqAgentTliHandleSetIterator::CVqAgentTliHandleSetIterator(const CVqAgentTliHandleSet& set)
    : m_set(&set), m_flags(0), m_mask(0), m_index(0)
{
}

void CVqAgentTliHandleSetIterator::Reset(int flags)
{
    m_flags = flags;
    m_mask = EventMaskOf(flags);
    m_index = 0;
}

// m_index moves on before the test, so the next call resumes behind the entry just given. Until
// Reset has chosen a direction the mask is 0 and nothing matches.
int CVqAgentTliHandleSetIterator::Next()
{
    while (m_index < m_set->m_count) {
        const pollfd& entry = m_set->m_entries[m_index++];
        if (entry.fd != -1 && (entry.revents & m_mask) != 0)
            return entry.fd;
    }
    return -1;
}

int VqAgentTli_IOMux(CVqAgentTliHandleSet& set, timeval* timeout)
{
    return ::poll(set.m_entries, static_cast<nfds_t>(set.m_count), PollMillisecondsOf(timeout));
}
