#include "VqTliLog.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "KivLock.h"
#include "VqDecimalText.h"
#include "VqPortable.h"
#include "VqProcessLocks.h"
#include "VqThread.h"

namespace {

/* Lines are attempted while set; cleared for good when the variable is
   found unset. Read without the line lock on the fast path. */
bool g_bTliLogEnabled = true;
/* The open trace file; only touched under the line lock. */
FILE* g_pTliLogFile = nullptr;

const char kPrefix[] = "[%s:%d] [%d-%d] ";

/* The line lock, created on first use and kept for the life of the process:
   a release on one handle while another handle's thread writes a line must
   never leave that thread on a freed lock. */
KivLock& lineLock()
{
    static KivLock* lock = new KivLock;
    return *lock;
}

bool loggingEnabled()
{
    return __atomic_load_n(&g_bTliLogEnabled, __ATOMIC_ACQUIRE);
}

void setLoggingEnabled(bool on)
{
    __atomic_store_n(&g_bTliLogEnabled, on, __ATOMIC_RELEASE);
}

/* Under the line lock: opens the file named by VQ_TLI_LOG_FILE when none is
   open; turns tracing off when the variable is unset. */
void openWhenNeeded()
{
    if (g_pTliLogFile || !loggingEnabled())
        return;
    CVqGetEnv variable("VQ_TLI_LOG_FILE");
    if (!variable.c_str()) {
        setLoggingEnabled(false);
        return;
    }
    std::string name = std::string(variable.c_str()) + "-" + std::to_string(getpid());
    /* The name comes from the environment: create the file private to the
       owner and never write through a symbolic link planted at the path. */
    g_pTliLogFile = VqFopen(name.c_str(), "w", VQ_FOPEN_CREATE_FOR_WRITE, 0);
}

const char* baseName(const char* path)
{
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}

} // namespace

int InitTliLog(void)
{
    KivLock& lock = lineLock();
    lock.Lock();
    openWhenNeeded();
    lock.Unlock();
    return 0;
}

void tli_logVA(const char* format, int count, const char** texts)
{
    if (!loggingEnabled())
        return;
    KivAutoLock hold(lineLock());
    openWhenNeeded();
    if (!g_pTliLogFile)
        return;
    std::time_t now = std::time(nullptr);
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%a %b %d %Y %H:%M:%S", &local);
    std::fprintf(g_pTliLogFile, "[%s] ", stamp);
    safe_fprintf_impl(g_pTliLogFile, format, count, texts);
    std::fputc('\n', g_pTliLogFile);
    std::fflush(g_pTliLogFile);
}

void ReleaseTliLog(void)
{
    KivAutoLock release(s_lock);
    KivAutoLock hold(lineLock());
    if (g_pTliLogFile) {
        std::fclose(g_pTliLogFile);
        g_pTliLogFile = nullptr;
        setLoggingEnabled(true);
    }
}

void tli_logAt(const char* file, int line, const char* format,
               std::initializer_list<const char*> texts)
{
    if (!loggingEnabled())
        return;
    VqDecimalText lineText(line);
    VqDecimalText processText(static_cast<long>(getpid()));
    char threadText[24];
    number2string(getThreadId(static_cast<unsigned long>(pthread_self())), threadText);
    std::vector<const char*> all = {baseName(file), lineText.c_str(), processText.c_str(), threadText};
    all.insert(all.end(), texts.begin(), texts.end());
    std::string full = std::string(kPrefix) + (format ? format : "");
    tli_logVA(full.c_str(), static_cast<int>(all.size()), all.data());
}
