#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "VqConfigFileManager.h"
#include "VqConfigText.h"
#include "VqDecimalText.h"
#include "VqRegularFile.h"
#include "VqSecretBuffer.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

unsigned long callingThread()
{
    return static_cast<unsigned long>(pthread_self());
}

/* Sets or clears the record lock on the file's first byte, waiting for it
   and retrying when interrupted. Open-file-description locks are used
   where the kernel has them: they belong to this descriptor alone, so
   closing any other descriptor of the file cannot drop them. */
bool setRecordLock(int fd, short type, bool& classic)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    for (;;) {
        int command = classic ? F_SETLKW : F_OFD_SETLKW;
        if (fcntl(fd, command, &lock) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && !classic) {
            classic = true;
            continue;
        }
        return false;
    }
}

} // namespace

CVqConfigFileManager::CVqConfigFileManager()
    : m_hasIdentity(false), m_ownerThread(0), m_lockDescriptor(-1), m_classicLock(false),
      m_writeLocked(false), m_readLocked(false), m_secretForm(kFormUnset),
      m_encryptedSecret(nullptr), m_secretTime(0), m_bSecretNeedsUpdatedToFile(false),
      m_writeErrorToLog(true), m_secretGeneration(0), m_writtenGeneration(0)
{
}

CVqConfigFileManager::~CVqConfigFileManager()
{
    KivAutoLock hold(m_mutex);
    VqConfigFreeText(m_encryptedSecret);
    if (m_lockDescriptor >= 0)
        close(m_lockDescriptor);
    m_lockDescriptor = -1;
}

bool CVqConfigFileManager::InitManager(CVqCanonicalFileInfo& info)
{
    KivAutoLock hold(m_mutex);
    if (!info.IsValid() || m_hasIdentity)
        return false;
    m_fileInfo = info;
    m_hasIdentity = true;
    return true;
}

const char* CVqConfigFileManager::GetPathname() const
{
    return m_hasIdentity ? m_fileInfo.GetPathname() : nullptr;
}

bool CVqConfigFileManager::HasIdentity(const CVqCanonicalFileInfo& info)
{
    return m_hasIdentity && m_fileInfo == info;
}

bool CVqConfigFileManager::isLockedHere() const
{
    return m_writeLocked || m_readLocked || m_ownerThread.load() != 0;
}

bool CVqConfigFileManager::callerOwnsLock() const
{
    return m_ownerThread.load() == callingThread();
}

bool CVqConfigFileManager::Lock(bool forWrite)
{
    m_mutex.Lock();
    // Held already: the owner's nested call fails at once; any other thread
    // waited on the mutex above until the owner unlocked.
    if (!m_hasIdentity || isLockedHere()) {
        m_mutex.Unlock();
        return false;
    }
    int fd = VqOpenRegularFile(m_fileInfo.GetPathname(), forWrite ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        m_mutex.Unlock();
        return false;
    }
    if (!setRecordLock(fd, forWrite ? F_WRLCK : F_RDLCK, m_classicLock)) {
        close(fd);
        m_mutex.Unlock();
        return false;
    }
    m_lockDescriptor = fd;
    m_writeLocked = forWrite;
    m_readLocked = !forWrite;
    m_ownerThread.store(callingThread());
    return true;
}

bool CVqConfigFileManager::Unlock()
{
    if (!callerOwnsLock())
        return false;
    m_writeLocked = false;
    m_readLocked = false;
    m_ownerThread.store(0);
    bool unlocked = setRecordLock(m_lockDescriptor, F_UNLCK, m_classicLock);
    close(m_lockDescriptor);
    m_lockDescriptor = -1;
    m_mutex.Unlock();
    return unlocked;
}

CVqConfigFile* CVqConfigFileManager::GetConfigFile(bool forWrite)
{
    CVqConfigFile* file = new (std::nothrow) CVqConfigFile;
    if (file == nullptr)
        return nullptr;
    if (!Lock(forWrite)) {
        delete file;
        return nullptr;
    }
    // Read through the locked descriptor: opening and closing another one
    // would drop a classic record lock.
    if (!file->ParseFile(m_lockDescriptor)) {
        Unlock();
        delete file;
        return nullptr;
    }
    file->m_owner = this;
    file->m_openedForWrite = forWrite;
    if (!forWrite)
        Unlock();
    return file;
}

bool CVqConfigFileManager::ReleaseConfigFile(CVqConfigFile** file, bool save)
{
    if (file == nullptr || *file == nullptr || (*file)->m_owner != this)
        return false;
    CVqConfigFile* parsed = *file;
    if (!parsed->m_openedForWrite) {
        delete parsed;
        *file = nullptr;
        return true;
    }
    if (!callerOwnsLock() || !m_writeLocked)
        return false;
    bool result = save ? WriteFile(parsed) : true;
    if (!Unlock())
        result = false;
    delete parsed;
    *file = nullptr;
    return result;
}

bool CVqConfigFileManager::WriteFile(CVqConfigFile* file)
{
    if (file == nullptr || file->m_owner != this || !file->m_openedForWrite || !m_writeLocked ||
        !callerOwnsLock())
        return false;
    struct stat info;
    if (fstat(m_lockDescriptor, &info) != 0)
        return false;
    const std::size_t oldSize = static_cast<std::size_t>(info.st_size);
    const std::size_t size = file->TextLength();
    const std::size_t total = size < oldSize ? oldSize : size;
    VqSecretBuffer text(total + 1);
    if (!text.ok())
        return false;
    file->CopyText(text.text());
    // Blank lines fill the new text up to the old length.
    std::memset(text.text() + size, '\n', total - size);

    // In place, through the locked descriptor: other processes hold the
    // file by its inode, and the lock must stay in force throughout. Each
    // step leaves a file that parses to the old or the new text, whenever
    // the process dies: blank lines first lengthen the old text, so the
    // overwrite needs no new room; the new text, padded with blank lines,
    // then covers the old one whole; only then is the padding cut off.
    if (total > oldSize) {
        const std::string lineEnds(total - oldSize, '\n');
        if (!VqConfigPwriteAll(m_lockDescriptor, lineEnds.data(), lineEnds.size(),
                               static_cast<long long>(oldSize)) ||
            fdatasync(m_lockDescriptor) != 0)
            return false;
    }
    if (!VqConfigPwriteAll(m_lockDescriptor, text.text(), total, 0) ||
        fdatasync(m_lockDescriptor) != 0)
        return false;
    if (size == total)
        return true;
    if (ftruncate(m_lockDescriptor, static_cast<off_t>(size)) != 0) {
        int error = errno;
        VQ_TRACE_MSG(VQ_TC_CLUSTER, "CVqConfigFileManager::WriteFile",
                     "ERROR: Failed on open '%s' for WRITE, errno = '%d', msg = '%s'",
                     m_fileInfo.GetPathname(), VqDecimalText(error).c_str(), std::strerror(error));
        return false;
    }
    return fdatasync(m_lockDescriptor) == 0;
}
