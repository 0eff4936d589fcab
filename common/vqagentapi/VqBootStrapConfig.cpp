/*
 * Fills an agent's init record from a bootstrap configuration file and remembers for the process
 * which host configuration object the file named. The exported call checks its pointers, then
 * readBootStrap opens the file through its manager and passes it to VqBootStrapFromFile. There a
 * BootStrapReader first walks all attributes and only then builds the server array, so the order
 * of lines in the file does not matter to the servers. The name and the dynamic flag are then
 * stored under a lock, where IsMyHCO and GetEnableDynHCO read them.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "VqAgentApiConfig.h"
#include "VqConfigFileManager.h"
#include "VqConfigReaders.h"
#include "VqFips140Mode.h"
#include "VqServerEntries.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

const char kReaderName[] = "Vq_AgentApi_GetBootStrapConfig";
const char kHostFileTag[] = "{HF}";
/* A longer path would not fit the secret field behind its tag. */
const size_t kMaxReferencedPath = 251;

/* What the last bootstrap read recorded for the process. The lock only
   keeps a late IsMyHCO from reading a half-written name. */
std::mutex ownHcoLock;
// Written only by recordOwnHco and always terminated there; hold ownHcoLock for this and the flag
// below, so that a reader sees both from the same bootstrap read.
char MyHCOName[VQ_AGENTAPI_HCO_NAME_SIZE];
bool isDynamicHCOEnabled = false;

void recordOwnHco(const char* name, bool dynamic)
{
    std::lock_guard<std::mutex> hold(ownHcoLock);
    // Stops one byte short of the array to leave room for the terminator, so a longer name is cut.
    const size_t length = strnlen(name, sizeof MyHCOName - 1);
    std::memcpy(MyHCOName, name, length);
    MyHCOName[length] = '\0';
    isDynamicHCOEnabled = dynamic;
}

/* One bootstrap read: the walk over the file's attributes and what it
   gathered. */
class BootStrapReader {
public:
    // Keeps a reference and a pointer to the caller's storage, so both must outlive the reader.
    BootStrapReader(Vq_AgentApi_Init_s& init, char* hcoNameOut)
        : m_init(init), m_hcoName(hcoNameOut)
    {
    }

    /* Reads every attribute; false when one of them is malformed. */
    bool Walk(CVqConfigFile& file, bool secretReferenced);
    /* Steps 7 and 8: the servers into the record; 0 or -1. */
    int Finish();
    bool DynamicWanted() const { return m_dynamic; }
    bool FipsSet() const { return m_fipsSet; }

private:
    // Handles one attribute; false means its value is malformed or does not fit, which ends the
    // walk.
    bool take(const char* name, const char* value, bool secretReferenced);
    void setFipsMode(const char* value);

    Vq_AgentApi_Init_s& m_init;
    char* m_hcoName;
    char m_cryptoProvider[256] = "LUMIQ";
    // Used for every server when the file has no requesttimeout.
    long m_requestTimeout = 120;
    bool m_dynamic = false;
    bool m_fipsSet = false;
    VqServerList m_servers;
};

bool BootStrapReader::Walk(CVqConfigFile& file, bool secretReferenced)
{
    // The cursor belongs to the file object, so it is rewound first; otherwise the walk could
    // begin where an earlier one stopped.
    file.ResetAttributeCursor();
    char* name = nullptr;
    char* value = nullptr;
    while (file.GetNextAttribute(&name, &value)) {
        // An attribute without a name or value counts as absent, not as malformed.
        if (!name || !*name || !value || !*value)
            continue;
        if (!take(name, value, secretReferenced))
            return false;
    }
    return true;
}

bool BootStrapReader::take(const char* name, const char* value, bool secretReferenced)
{
    const VqTextSpan key = VqTextSpan::Of(name);
    const VqTextSpan text = VqTextSpan::Of(value);
    if (key.EqualsIgnoreCase("hostconfigobject"))
        return text.CopyTo(m_hcoName, VQ_AGENTAPI_HCO_NAME_SIZE);
    if (key.EqualsIgnoreCase("hostname"))
        return text.CopyTo(m_init.agentName, sizeof m_init.agentName);
    // With a reference to the file already in the secret field, the file's own secret must not
    // overwrite it.
    if (key.EqualsIgnoreCase("sharedsecret"))
        return secretReferenced || text.CopyTo(m_init.sharedSecret, sizeof m_init.sharedSecret);
    if (key.EqualsIgnoreCase("cryptoprovider"))
        return text.CopyTo(m_cryptoProvider, sizeof m_cryptoProvider);
    if (key.EqualsIgnoreCase("policyserver")) {
        // Each policyserver line adds one server; a line that cannot be parsed or added makes the
        // whole file malformed.
        VqServerEntry entry;
        return VqParseServerEntry(text, 3, kVqPolicyServerPorts, entry) && m_servers.Add(entry);
    }
    // Only stored here and applied in Finish, so a requesttimeout line below the policyserver
    // lines still reaches all servers.
    if (key.EqualsIgnoreCase("requesttimeout"))
        return VqParseDecimal(text, 0, INT_MAX, m_requestTimeout);
    if (key.EqualsIgnoreCase("enabledynamichco")) {
        // Unlike the attribute names, these values are compared with case: "YES" switches it on,
        // "yes" does not. No value switches it off again.
        if (std::strcmp(value, "YES") == 0 || std::strcmp(value, "TRUE") == 0)
            m_dynamic = true;
        return true;
    }
    if (key.EqualsIgnoreCase("fipsmode")) {
        setFipsMode(value);
        return true;
    }
    /* "pkcs11library", "pkcs11tokenlabel" and unknown names: no effect. */
    return true;
}

/* The file decides the mode only while nothing else has; a mode that
   cannot be set is traced and the one in force stays. */
void BootStrapReader::setFipsMode(const char* value)
{
    if (CVqFips140Mode::c_fips140Mode != FIPS140_UNSET)
        return;
    // Any value other than ONLY or MIGRATE selects this mode.
    FIPS140MODE mode = FIPS140_COMPAT;
    const char* failure = "Set Mode = FIPS140_COMPAT failed";
    if (std::strcmp(value, "ONLY") == 0) {
        mode = FIPS140_ONLY;
        failure = "Set Mode = FIPS140_ONLY failed";
    } else if (std::strcmp(value, "MIGRATE") == 0) {
        mode = FIPS140_MIGRATE;
        failure = "Set Mode = FIPS140_MIGRATE failed";
    }
    if (!CVqFips140Mode::SetMode(mode)) {
        VQ_TRACE_MSG(VQ_TC_INIT, kReaderName, failure);
        return;
    }
    // Marks only the two stricter modes, for which VqBootStrapFromFile changes the record's
    // version. ONLY sets the flag; COMPAT leaves it clear.
    if (mode != FIPS140_COMPAT)
        m_fipsSet = true;
}

int BootStrapReader::Finish()
{
    // An agent name, a secret and at least one server are required; this can be judged only after
    // the whole walk.
    if (!m_init.agentName[0] || !m_init.sharedSecret[0] || m_servers.empty())
        return -1;
    Vq_AgentApi_Server_s* servers =
        m_servers.MakeArray([&](const VqServerEntry& entry, long i, Vq_AgentApi_Server_s& server) {
            VqSetThreePorts(entry, server);
            server.requestTimeout = m_requestTimeout;
            server.minConnections = 1;
            server.maxConnections = 1;
            server.newConnectionStep = 1;
            // Every server gets a cluster number of its own, one above its index, so index 2
            // becomes cluster 3.
            server.clusterNumber = i + 1;
        });
    if (!servers)
        return -1;
    VqSetServers(m_init, servers, m_servers.size());
    if (std::strcmp(m_cryptoProvider, "LUMIQ") == 0) {
        CVqFips140Mode::resolveSetting();
        CVqFips140Mode::PublishToSharedLib();
    }
    return 0;
}

int readBootStrap(Vq_AgentApi_Init_s& init, char* hcoNameOut, const char* path)
{
    // Cleared before any check, so a failed read leaves no old contents in the caller's record.
    std::memset(&init, 0, sizeof init);
    init.version = VQ_AGENTAPI_VERSION_BOOTSTRAP;
    init.failOverThreshold = 1;

    /* A path too long to be used whole is refused, never cut to name
       another file. */
    if (!path || !*path || strnlen(path, VQ_AGENTAPI_CONFIG_PATH_SIZE) >= VQ_AGENTAPI_CONFIG_PATH_SIZE)
        return -1;
    CVqConfigFileManager* manager = getConfigFileManager(path);
    if (!manager)
        return -1;
    CVqConfigFile* file = manager->GetConfigFile(false);
    if (!file)
        return -1;

    const char* canonical = manager->GetPathname();
    // The tag's 4 characters, up to 251 of path and the terminator come to 256 bytes. With a
    // longer path no reference is written and the secret is taken from the file.
    const bool secretReferenced = canonical && std::strlen(canonical) <= kMaxReferencedPath;
    if (secretReferenced)
        std::snprintf(init.sharedSecret, sizeof init.sharedSecret, "%s%s", kHostFileTag, canonical);

    bool dynamic = false;
    int result = -1;
    // Nothing may leave this block by exception, because the file still has to be released and the
    // name recorded.
    try {
        result = VqBootStrapFromFile(*file, init, hcoNameOut, secretReferenced, dynamic);
    } catch (...) {
        result = -1;
    }
    manager->ReleaseConfigFile(&file, false);
    // Runs for a malformed file too, but not after the early returns above, which keep what an
    // earlier read recorded.
    recordOwnHco(hcoNameOut, dynamic);
    return result;
}

} // namespace

int VqBootStrapFromFile(CVqConfigFile& file, Vq_AgentApi_Init_s& init, char* hcoNameOut,
                        bool secretReferenced, bool& dynamic)
{
    BootStrapReader reader(init, hcoNameOut);
    const bool wellFormed = reader.Walk(file, secretReferenced);
    // Taken before the outcome is decided, so a malformed file still reports a flag set ahead of
    // the bad attribute.
    dynamic = reader.DynamicWanted();
    if (reader.FipsSet())
        init.version = VQ_AGENTAPI_VERSION_CLUSTERS_FIPS;
    return wellFormed ? reader.Finish() : -1;
}

// Returns 0 or -1; exceptions end here and become -1.
int Vq_AgentApi_GetBootStrapConfig(Vq_AgentApi_Init_s* init, char* hcoNameOut, const char* path)
{
    if (!init || !hcoNameOut)
        return -1;
    try {
        return readBootStrap(*init, hcoNameOut, path);
    } catch (...) {
        return -1;
    }
}

bool IsMyHCO(const char* name)
{
    if (!name)
        return false;
    std::lock_guard<std::mutex> hold(ownHcoLock);
    return VqTextSpan::Of(name).EqualsIgnoreCase(MyHCOName);
}

bool GetEnableDynHCO(void)
{
    std::lock_guard<std::mutex> hold(ownHcoLock);
    return isDynamicHCOEnabled;
}
