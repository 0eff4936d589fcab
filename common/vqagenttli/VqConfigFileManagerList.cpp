/*
 * Hands out one manager per configuration file and creates it at the first request.
 * getConfigFileManager turns a path into a canonical identity, and the static list searches its
 * array for a manager with that identity or appends a new one. The list owns its managers until
 * its destructor runs, and one mutex guards the array and its counts.
 */
#include <new>

#include "KivLock.h"
#include "VqConfigFileManager.h"
#include "VqUniqueBits.h"

namespace {

const int kGrowBy = 10;

/* The process-wide registry of managers, one per file identity. Managers
   are never removed: callers keep plain pointers to them. */
class CVqConfigFileManagerList {
public:
    CVqConfigFileManagerList() : m_managers(nullptr), m_count(0), m_capacity(0)
    {
        // The stored secret forms are keyed with the host-unique bytes.
        RC2LoadUniqueBits();
    }
    ~CVqConfigFileManagerList()
    {
        KivAutoLock hold(m_mutex);
        for (int i = 0; i < m_count; ++i)
            delete m_managers[i];
        delete[] m_managers;
    }
    CVqConfigFileManagerList(const CVqConfigFileManagerList&) = delete;
    CVqConfigFileManagerList& operator=(const CVqConfigFileManagerList&) = delete;

    CVqConfigFileManager* find(CVqCanonicalFileInfo& info)
    {
        // Held over both the search and the append, so two threads asking for the same file cannot
        // each create a manager for it.
        KivAutoLock hold(m_mutex);
        for (int i = 0; i < m_count; ++i) {
            if (m_managers[i]->HasIdentity(info))
                return m_managers[i];
        }
        // Room is made before the manager exists, so the append below cannot fail. Capacity goes
        // 0, 10, 20: the 11th manager causes the second growth.
        if (m_count == m_capacity && !grow())
            return nullptr;
        CVqConfigFileManager* manager = new (std::nothrow) CVqConfigFileManager;
        if (manager == nullptr)
            return nullptr;
        // A manager that fails to initialise is not registered, so a later call tries again.
        if (!manager->InitManager(info)) {
            delete manager;
            return nullptr;
        }
        m_managers[m_count++] = manager;
        return manager;
    }

private:
    bool grow()
    {
        CVqConfigFileManager** grown =
            new (std::nothrow) CVqConfigFileManager*[m_capacity + kGrowBy];
        if (grown == nullptr)
            return false;
        for (int i = 0; i < m_count; ++i)
            grown[i] = m_managers[i];
        delete[] m_managers;
        m_managers = grown;
        m_capacity += kGrowBy;
        return true;
    }

    KivLock m_mutex;
    CVqConfigFileManager** m_managers;
    int m_count;
    int m_capacity;
};

} // namespace

CVqConfigFileManager* getConfigFileManager(const char* path)
{
    static CVqConfigFileManagerList theList;
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    CVqCanonicalFileInfo info;
    if (!info.Init(path))
        return nullptr;
    return theList.find(info);
}
