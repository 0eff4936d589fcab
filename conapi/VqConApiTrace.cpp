#include "VqConApiTrace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>

#include "KivLock.h"
#include "VqFormatTexts.h"
#include "VqPortable.h"
#include "VqProperties.h"

namespace {

typedef void (*TraceCallback)(const char*);

/* The callbacks of the last TR_Init; read by tracing threads while another
   thread may replace them. */
struct TraceCallbacks {
    std::atomic<TraceCallback> info{nullptr};
    std::atomic<TraceCallback> error{nullptr};
};
TraceCallbacks TR_structInit;

std::atomic<int> TR_categoryTraceMasks[TR_CATEGORY_COUNT];

const char* const TR_categories[TR_CATEGORY_COUNT] = {
    "TCPIPTR", "IPCPR  ", "CONAPI ", "MONAPI ", "MONAGENTPROXY", "SNMPTRAPS",
};

const char* const kLevelKeys[TR_CATEGORY_COUNT] = {
    "darv.conapi.tcpip.logLevel",
    "darv.conapi.ipc.logLevel",
    "darv.conapi.logLevel",
    "darv.mon.monitoringApiLogLevel",
    "darv.mon.monitoringAgentProxyLogLevel",
    "darv.snmp.traps.logLevel",
};

/* The trace file; only touched under lineLock(). */
FILE* flog = nullptr;

/* Both locks live for the whole process: a thread may trace while another
   tears down whatever started tracing. */
KivLock& lineLock()
{
    static KivLock* lock = new KivLock;
    return *lock;
}

/* Serialises TR_Init and TR_LoadSettings. */
KivLock& settingsLock()
{
    static KivLock* lock = new KivLock;
    return *lock;
}

/* A receiver thread of the connection API may be cancelled while it traces;
   the line lock must never stay held by a cancelled thread. */
class NoCancel {
public:
    NoCancel() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
    ~NoCancel() { ::pthread_setcancelstate(m_previous, nullptr); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int m_previous = PTHREAD_CANCEL_ENABLE;
};

int maskOfLevel(const char* level)
{
    if (std::strcmp(level, "1") == 0)
        return 3;
    if (std::strcmp(level, "2") == 0)
        return 0xFFFFFF;
    return 0;
}

/* Replaces the trace file by path opened for appending (null when it cannot
   be opened). The path comes from a settings file: a new file is private to
   the owner and a symbolic link at the path is not followed. */
void reopenTraceFile(const char* path)
{
    FILE* opened = VqFopen(path, "a", VQ_FOPEN_CREATE_FOR_WRITE, 0);
    NoCancel noCancel;
    KivAutoLock hold(lineLock());
    if (flog)
        std::fclose(flog);
    flog = opened;
}

bool loadSettings(const char* path)
{
    DarvUtil::VqProperties settings;
    if (!settings.load(path))
        return false;
    if (std::strcmp(settings.getProperty("darv.enableConsoleLog", "0"), "1") != 0) {
        if (std::strcmp(settings.getProperty("darv.enableFileLog", "0"), "1") != 0)
            return true; /* no output configured: the masks stay */
        reopenTraceFile(settings.getProperty("darv.logFile", ""));
    }
    for (int category = 0; category < TR_CATEGORY_COUNT; ++category)
        TR_categoryTraceMasks[category].store(
            maskOfLevel(settings.getProperty(kLevelKeys[category], "0")),
            std::memory_order_relaxed);
    return true;
}

/* Tries the settings under one root variable; failure words go to errors. */
bool loadFromRoot(const char* variable, bool& anyRoot, std::vector<std::string>& errors)
{
    CVqGetEnv root(variable);
    if (!root.c_str())
        return false;
    anyRoot = true;
    const std::string path = std::string(root.c_str()) + "/config/trace.conf";
    if (loadSettings(path.c_str()))
        return true;
    const char* texts[] = {path.c_str()};
    errors.push_back(
        VqFormatTextsToString("Trace: failed to load trace settings from %s", 1, texts));
    return false;
}

} // namespace

bool TR_Init(const TR_Init_s* init)
{
    try {
        const TraceCallback errorCallback = init ? init->error : nullptr;
        std::vector<std::string> errors;
        bool loaded = false;
        {
            KivAutoLock hold(settingsLock());
            TR_structInit.info.store(init ? init->info : nullptr);
            TR_structInit.error.store(errorCallback);
            bool anyRoot = false;
            loaded = loadFromRoot("DARV_PS_ROOT", anyRoot, errors) ||
                     loadFromRoot("DARV_WA_ROOT", anyRoot, errors);
            if (!loaded) {
                if (!anyRoot)
                    errors.emplace_back("Trace: at least one of DARV_PS_ROOT or DARV_WA_ROOT "
                                        "has to be defined.");
                errors.emplace_back("Trace: failed to load trace settings.");
            }
        }
        /* Outside the lock: the host's callback may well call back in. */
        if (errorCallback)
            for (const std::string& text : errors)
                errorCallback(text.c_str());
        return loaded;
    } catch (...) {
        return false;
    }
}

bool TR_LoadSettings(const char* path)
{
    try {
        KivAutoLock hold(settingsLock());
        return loadSettings(path);
    } catch (...) {
        return false;
    }
}

bool TR_IsEnabled(int id)
{
    const unsigned int bits = static_cast<unsigned int>(id);
    const unsigned int category = bits >> 28;
    if (category >= TR_CATEGORY_COUNT)
        return false;
    const unsigned int mask =
        static_cast<unsigned int>(TR_categoryTraceMasks[category].load(std::memory_order_relaxed));
    return (bits & mask & 0xFFFFFFu) != 0;
}

void TR_Log(int id, const char* text)
{
    if (!text || !TR_IsEnabled(id))
        return;
    const unsigned int bits = static_cast<unsigned int>(id);
    const char* tag = TR_categories[bits >> 28];
    enum { LINE_SIZE = 4146 + 1, TEXT_LIMIT = 4096 };
    char line[LINE_SIZE];
    if (::strnlen(text, TEXT_LIMIT) >= TEXT_LIMIT) {
        const char* texts[] = {tag};
        VqFormatTexts(line, sizeof line, "(%s) > The trace string is too long.", 1, texts);
    } else {
        const char* texts[] = {tag, text};
        VqFormatTexts(line, sizeof line, "(%s) > %s", 2, texts);
    }
    {
        NoCancel noCancel;
        KivAutoLock hold(lineLock());
        if (flog) {
            std::fprintf(flog, "%s\n", line);
            std::fflush(flog);
            return;
        }
    }
    const unsigned int traceClass = (bits >> 24) & 0xF;
    const TraceCallback callback = traceClass == TR_CLASS_ERROR || traceClass == TR_CLASS_WARNING
                                       ? TR_structInit.error.load()
                                       : TR_structInit.info.load();
    if (callback)
        callback(line);
}
