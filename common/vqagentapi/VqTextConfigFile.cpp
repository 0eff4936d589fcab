/*
 * Reads an agent's settings from a text configuration file into an init record. The file is taken
 * line by line: the shared secret and the fail-over switch go straight into the record, while
 * servers, connection settings and the default agent name are collected in the reader. Finish then
 * settles the agent name and builds the server array, so it must follow a successful ReadAll. The
 * result is 0 or -1, and after -1 the record may be partly filled.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "VqAgentApiConfig.h"
#include "VqConfigLines.h"
#include "VqConfigReaders.h"
#include "VqPortable.h"
#include "VqRegularFile.h"
#include "VqServerEntries.h"

namespace {

const char kRc2Tag[] = "{RC2}";

// Lets unique_ptr close the stream on every way out, exceptions included. It is not called for a
// null stream.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

/* One read of a text configuration file. */
class TextConfigReader {
public:
    TextConfigReader(Vq_AgentApi_Init_s& init, const char* askedName)
        : m_init(init), m_asked(askedName && *askedName ? askedName : nullptr)
    {
    }

    /* Every line; false for a malformed one. */
    bool ReadAll(FILE* file);
    /* The agent name and the servers into the record; 0 or -1. */
    int Finish();

private:
    bool takeLine(char* line);
    bool take(VqTextSpan name, VqTextSpan value, VqTextSpan rest);
    bool addServer(VqTextSpan text);
    bool matchAgentList(VqTextSpan list);

    Vq_AgentApi_Init_s& m_init;
    // Null when no name, or an empty one, was asked for; agent name lines are then skipped and the
    // default name is used.
    const char* m_asked;
    bool m_matched = false;
    char m_defaultName[sizeof(Vq_AgentApi_Init_s::agentName)] = {};
    // Kept until Finish, so that a setting applies to every server whether its line comes before
    // or after theirs.
    VqConnectionSettings m_settings;
    VqServerList m_servers;
};

bool TextConfigReader::ReadAll(FILE* file)
{
    char line[VQ_CONFIG_LINE_SIZE];
    for (;;) {
        switch (VqReadConfigLine(file, line, sizeof line)) {
        case VqConfigLineResult::kLine:
            if (!takeLine(line))
                return false;
            break;
        case VqConfigLineResult::kEnd:
            return true;
        default:
            return false;
        }
    }
}

bool TextConfigReader::takeLine(char* line)
{
    VqUTF8Trim(line, VQ_TRIM_BOTH, 0, 0);
    // Blank lines and comment lines count as read, not as malformed.
    if (!line[0] || line[0] == '#')
        return true;
    VqConfigLine parsed;
    if (!VqSplitConfigLine(VqTextSpan::Of(line), parsed))
        return false;
    if (parsed.value.empty())
        return true;
    // Text after the value is passed on only if a quote closed the value; otherwise it is dropped.
    return take(parsed.name, parsed.value, parsed.closedByQuote ? parsed.rest : VqTextSpan());
}

bool TextConfigReader::take(VqTextSpan name, VqTextSpan value, VqTextSpan rest)
{
    // Once a name has matched, later agent name lines are not examined.
    if (name.EqualsIgnoreCase("agentname"))
        return m_matched || !m_asked || matchAgentList(value);
    if (name.EqualsIgnoreCase("defaultagentname"))
        return m_matched || value.CopyTo(m_defaultName, sizeof m_defaultName);
    if (name.EqualsIgnoreCase("sharedsecret")) {
        /* The file keeps the RC2 string form without its tag. */
        if (value.length >= sizeof m_init.sharedSecret - std::strlen(kRc2Tag))
            return false;
        // The value is not NUL-terminated, hence the explicit length. The check above leaves room
        // for the tag, the value and the terminator.
        std::snprintf(m_init.sharedSecret, sizeof m_init.sharedSecret, "%s%.*s", kRc2Tag,
                      static_cast<int>(value.length), value.data);
        return true;
    }
    if (name.EqualsIgnoreCase("policyserver")) {
        /* Text after the closing quote is one more server, nothing beyond. */
        VqTextSpan extra;
        if (!addServer(value) || !VqTrailingConfigValue(rest, extra))
            return false;
        return extra.empty() || addServer(extra);
    }
    if (name.EqualsIgnoreCase("enablefailover")) {
        // Any value other than YES, in any case, turns fail-over off; it is not an error.
        m_init.failOverThreshold = value.EqualsIgnoreCase("YES") ? 1 : 0;
        return true;
    }
    long* target = m_settings.Named(name);
    // Unknown names are ignored, while a known setting with a value that is not a number from 0 to
    // INT_MAX fails the whole read.
    return target == nullptr || VqParseDecimal(value, 0, INT_MAX, *target);
}

bool TextConfigReader::addServer(VqTextSpan text)
{
    VqServerEntry entry;
    return VqParseServerEntry(text, 3, kVqNoPorts, entry) && m_servers.Add(entry);
}

// Looks for the asked name in a list such as "one, two", split at commas and blanks. Finding
// nothing is still true; false means that the name did not fit.
bool TextConfigReader::matchAgentList(VqTextSpan list)
{
    VqTextCursor cursor(list);
    for (;;) {
        cursor.SkipAny(", ");
        if (cursor.AtEnd())
            return true;
        const VqTextSpan item = cursor.TakeUntilAny(", ");
        if (item.EqualsIgnoreCase(m_asked)) {
            // Stores the spelling used in the file, which may differ in case from the asked one.
            if (!item.CopyTo(m_init.agentName, sizeof m_init.agentName))
                return false;
            m_matched = true;
            return true;
        }
    }
}

int TextConfigReader::Finish()
{
    if (!m_matched) {
        // Without a match the default name must exist and, if a name was asked for, equal it
        // regardless of case.
        if (!m_defaultName[0] || (m_asked && !VqTextSpan::Of(m_asked).EqualsIgnoreCase(m_defaultName)))
            return -1;
        std::memcpy(m_init.agentName, m_defaultName, sizeof m_init.agentName);
    }
    if (m_servers.empty())
        return -1;
    Vq_AgentApi_Server_s* servers =
        m_servers.MakeArray([&](const VqServerEntry& entry, long, Vq_AgentApi_Server_s& server) {
            VqSetThreePorts(entry, server);
            m_settings.ApplyTo(server);
        });
    if (!servers)
        return -1;
    VqSetServers(m_init, servers, m_servers.size());
    return 0;
}

int readTextConfig(Vq_AgentApi_Init_s& init, const char* agentName, const char* path)
{
    // Clears the record before the path is checked, so even a missing path leaves no old contents
    // behind.
    std::memset(&init, 0, sizeof init);
    init.version = VQ_AGENTAPI_VERSION_TEXT_FILE;
    if (!path || !*path)
        return -1;
    std::unique_ptr<FILE, FileCloser> file(VqOpenRegularStream(path));
    if (!file)
        return -1;
    return VqTextConfigFromFile(file.get(), init, agentName);
}

} // namespace

int VqTextConfigFromFile(std::FILE* file, Vq_AgentApi_Init_s& init, const char* agentName)
{
    /* A name that cannot be stored whole can never be matched. */
    if (agentName && strnlen(agentName, sizeof init.agentName) >= sizeof init.agentName)
        return -1;
    TextConfigReader reader(init, agentName);
    if (!reader.ReadAll(file))
        return -1;
    return reader.Finish();
}

int Vq_AgentApi_GetNSAPIConfig(Vq_AgentApi_Init_s* init, const char* agentName, const char* path)
{
    if (!init)
        return -1;
    // Turns any exception, such as a failed allocation, into -1 instead of letting it reach the
    // caller.
    try {
        return readTextConfig(*init, agentName, path);
    } catch (...) {
        return -1;
    }
}

// Always fails and reads neither argument.
int Vq_AgentApi_GetISAPIConfig(Vq_AgentApi_Init_s*, const char*)
{
    return -1;
}
