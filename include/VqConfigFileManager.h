#ifndef VQ_CONFIG_FILE_MANAGER_H
#define VQ_CONFIG_FILE_MANAGER_H

#include <sys/types.h>

#include <atomic>

#include "KivLock.h"
#include "VqConfigFile.h"
#include "vq_export.h"

/* The identity of a file: its canonical absolute path (symbolic links not
   resolved) and the device and inode that stat of that path gives, so two
   names of one file have one identity. */
class VQ_EXPORT CVqCanonicalFileInfo {
public:
    enum { kMaxPath = 1024 };

    CVqCanonicalFileInfo();
    virtual ~CVqCanonicalFileInfo();
    CVqCanonicalFileInfo(const CVqCanonicalFileInfo& other);
    /* Copies path, device and inode only when other is valid. */
    CVqCanonicalFileInfo& operator=(const CVqCanonicalFileInfo& other);

    /* Canonical path, then stat; true (and valid) when both succeed. */
    bool Init(const char* path);
    /* Refuses paths of kMaxPath characters or more and ".." above the
       root; trims blanks, makes a relative path absolute, folds "//", "."
       and "..". */
    bool CanonicalizeName(const char* path);

    /* Both valid, same device and inode. */
    bool operator==(const CVqCanonicalFileInfo& other) const;

    bool IsValid() const { return m_valid; }
    const char* GetPathname() const { return m_pathname; }

private:
    bool m_valid;
    char m_pathname[kMaxPath];
    dev_t m_device;
    ino_t m_inode;
};

/* One per file in the process (see getConfigFileManager). It locks, reads
   and rewrites the host configuration file and keeps the shared secret
   stored there.

   Locking: the manager's recursive mutex serialises the threads of the
   process from Lock to Unlock; an open-file-description lock on the
   file's first byte (shared for readers, exclusive for the writer) guards
   it against other processes. The lock belongs to the manager's one
   descriptor of the file, through which the file is also read and
   rewritten, so no other descriptor of the file being closed anywhere in
   the process can drop it. It conflicts with the classic fcntl record
   locks other processes may take on the same byte.

   The shared secret is held in memory in its protected stored form, with
   its time; every operation on it takes the manager's mutex. */
class VQ_EXPORT CVqConfigFileManager {
public:
    /* The size of every secret buffer handed in and out. */
    enum { kSecretBufferSize = 256 };

    CVqConfigFileManager();
    virtual ~CVqConfigFileManager();
    CVqConfigFileManager(const CVqConfigFileManager&) = delete;
    CVqConfigFileManager& operator=(const CVqConfigFileManager&) = delete;

    /* Gives a new manager its identity, once; false when info is invalid
       or the identity is already set. */
    bool InitManager(CVqCanonicalFileInfo& info);
    /* The canonical path, or null before InitManager. */
    const char* GetPathname() const;
    bool HasIdentity(const CVqCanonicalFileInfo& info);

    /* Locks the file (exclusive for writing, shared for reading) and
       parses it. A read copy comes back unlocked; a write copy keeps the
       file locked until ReleaseConfigFile. Null when the lock or the parse
       fails, and at once for a nested call of the locking thread. */
    CVqConfigFile* GetConfigFile(bool forWrite);
    /* Gives a parsed file back and sets *file to null. A write copy can be
       given back only by the locking thread (another gets false and the
       copy stays); with save the file is rewritten first. The rewrite's
       result when saving, else true; false when the unlock fails and for a
       null or foreign file. */
    bool ReleaseConfigFile(CVqConfigFile** file, bool save);

    /* On success the calling thread holds the file lock and the mutex. */
    bool Lock(bool forWrite);
    /* Only the locking thread may unlock. */
    bool Unlock();
    /* Rewrites the file in place through the locked descriptor (the new
       text over the old, then cut to its length; no temporary file); needs
       a write copy of this manager and the write lock held by the calling
       thread. */
    bool WriteFile(CVqConfigFile* file);

    /* The shared-secret store. Times are the policy server's seconds;
       secret buffers are kSecretBufferSize bytes. */

    /* Reads the secret from the file, reconciles it with memory and
       returns the plain secret and its time. */
    bool GetSharedSecret(char* out, long& time);
    bool GetSharedSecretFromMemory(char* out, long& time);
    /* A secret handed out by a handshake: kept when it differs and is
       newer, and then marked for the file. */
    bool UpdateSharedSecret(const char* secret, long& time, bool& changed);
    bool UpdateSharedSecretToMemory(const char* secret, long& time, bool& changed);
    /* Writes the held secret and its time into the file unless the file
       already holds it or a newer one; written tells whether it did. */
    bool UpdateSharedSecretToFile(bool& written);

    /* The stored form of a secret: "{AES}" when FIPS is wanted, else
       "{RC2}" or "{AES}" as last read; a secret last read plain is stored
       "{RC2}" (or "{AES}" when FIPS is wanted), never in the clear. */
    bool EncryptSecret(const char* secret, char* out, int outSize);
    /* The plain secret (at most outSize-1 characters) from a stored form;
       records the form that was read. */
    bool DecryptSecret(const char* text, char* out, int outSize);
    /* The buffer EncryptSecret needs, or -1 before any form was read or
       when the size overflows. */
    int GetEncryptedLength(const char* secret);

    bool ConfigFileNeedsUpdate();
    void SetConfigFileNeedsUpdate();
    /* Clears the mark, unless a newer secret arrived after the last
       successful UpdateSharedSecretToFile: that one stays marked. */
    void ResetConfigFileNeedsUpdate();
    bool WriteErrorToLog();
    void ResetWriteErrorToLog();

    /* The decimal text a secret time is stored as, and back: times are
       unsigned 32-bit values on the wire, so a negative time is read as
       the same 32 bits unsigned (also when an older writer stored it
       negative) and written without a sign. */
    static long NormalizeSecretTime(long time);
    static long ParseSecretTime(const char* text);

private:
    enum SecretForm { kFormUnset, kFormPlain, kFormRC2, kFormAES };

    bool isLockedHere() const;
    bool callerOwnsLock() const;
    SecretForm formToWrite() const;
    bool readSecretLocked(CVqConfigFile& file, char* out, long& time);

    CVqCanonicalFileInfo m_fileInfo;
    bool m_hasIdentity;
    KivLock m_mutex;
    std::atomic<unsigned long> m_ownerThread; /* 0: none */
    int m_lockDescriptor;
    bool m_classicLock; /* the kernel lacks open-file-description locks */
    bool m_writeLocked;
    bool m_readLocked;

    SecretForm m_secretForm;
    char* m_encryptedSecret;
    long m_secretTime;
    bool m_bSecretNeedsUpdatedToFile;
    bool m_writeErrorToLog;
    unsigned long m_secretGeneration;  /* counts secrets taken into memory */
    unsigned long m_writtenGeneration; /* the one the file last held */
};

/* The one manager of the file that path names (whatever path or link
   names it), created on first use; null when path is null, empty or
   cannot be resolved. Managers live until the process ends. */
VQ_EXPORT CVqConfigFileManager* getConfigFileManager(const char* path);

#endif
