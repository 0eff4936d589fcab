#ifndef VQ_AGENT_TLI_HANDLE_SET_H
#define VQ_AGENT_TLI_HANDLE_SET_H

#include <poll.h>
#include <sys/time.h>

#include "vq_export.h"

/* Flag bits of Set, IsSet and the iterator's Reset. */
enum {
    VQ_TLI_HANDLE_READ = 1,
    VQ_TLI_HANDLE_WRITE = 2
};

/* A set of sockets to wait on together (VqAgentTli_IOMux): a fixed table of
   poll records, a free entry holding handle -1. */
class VQ_EXPORT CVqAgentTliHandleSet {
public:
    enum { MaxEntries = 32768 };

    CVqAgentTliHandleSet();
    CVqAgentTliHandleSet(const CVqAgentTliHandleSet& other);
    CVqAgentTliHandleSet& operator=(const CVqAgentTliHandleSet& other);

    void Set(int handle, int flags);
    void Clear(int handle, int flags);
    bool IsSet(int handle, int flags) const;
    void ClearAll();
    int GetNumSet() const;
    int GetMaxSet(int flags) const;
    void Sync();

private:
    friend class CVqAgentTliHandleSetIterator;
    friend int VqAgentTli_IOMux(CVqAgentTliHandleSet& set, timeval* timeout);

    int m_numSet;
    int m_count;
    pollfd m_entries[MaxEntries];
};

/* Walks the handles of a set whose returned events match one direction. */
class VQ_EXPORT CVqAgentTliHandleSetIterator {
public:
    explicit CVqAgentTliHandleSetIterator(const CVqAgentTliHandleSet& set);

    void Reset(int flags);
    int Next();

private:
    const CVqAgentTliHandleSet* m_set;
    int m_flags;
    short m_mask;
    int m_index;
};

/* poll() over the set's entries; timeout null waits without limit. */
VQ_EXPORT int VqAgentTli_IOMux(CVqAgentTliHandleSet& set, timeval* timeout);

#endif
