/*
 * Turns the name=value attributes of a host configuration object into the servers and connection
 * settings of an init record. ParseHostConfigAttributes drives one HcoParser: environment defaults
 * come first, then the attributes, which may override them, and last the server array. A list with
 * a name starting with cluster_ is in numbered form, made of blocks of servers each followed by a
 * threshold; otherwise servers come from policyserver attributes. Servers are gathered during the
 * parse and get their settings only in Finish, so a setting applies to them wherever it stands in
 * the list.
 */
#include <climits>
#include <cstring>

#include "VqAgentApiConfig.h"
#include "VqPortable.h"
#include "VqProtocol.h"
#include "VqServerEntries.h"

namespace {

/* The attribute id of a host configuration object's name=value texts. */
const int64_t kHcoAttributeId = VQ_ATTR_CONFIG_ENTRY;
const char kClusterPrefix[] = "cluster_";

/* One attribute split at its first '='; no name when it has none. */
struct NameValue {
    bool valid = false;
    VqTextSpan name;
    VqTextSpan value;
};

NameValue splitAttribute(const Vq_AgentApi_Attribute_s& attribute)
{
    NameValue out;
    if (!attribute.value)
        return out;
    VqTextCursor cursor(VqTextSpan::Of(attribute.value));
    out.name = cursor.TakeUntilAny("=");
    // Only the first '=' splits: a=b=c gives the name a and the value b=c. Without one, valid
    // stays false although name is already set.
    if (!cursor.SkipChar('='))
        return out;
    out.value = cursor.Rest();
    out.valid = true;
    return out;
}

bool isYes(VqTextSpan value)
{
    return value.EqualsIgnoreCase("YES");
}

/* The parse of one attribute list into the record. */
class HcoParser {
public:
    HcoParser(Vq_AgentApi_Init_s& init, long count, Vq_AgentApi_Attribute_s* list)
        : m_init(init), m_count(count > 0 ? count : 0), m_list(list)
    {
    }

    void ReadEnvironment();
    /* Both passes; false for a malformed attribute. */
    bool Parse();
    bool HasServers() const { return !m_servers.empty(); }
    /* The server array into the record; false when memory runs out. */
    bool Finish();

private:
    NameValue at(long i) const
    {
        // An attribute with another id looks invalid and is skipped. Cluster blocks read m_list
        // directly, so this filter does not apply to their servers and threshold.
        return m_list[i].id == kHcoAttributeId ? splitAttribute(m_list[i]) : NameValue();
    }
    bool numberedForm() const;
    /* A cluster block starting at index i; i ends on its last attribute. */
    bool readClusterBlock(long& i, const NameValue& head);
    bool readSetting(const NameValue& attribute);

    Vq_AgentApi_Init_s& m_init;
    long m_count;
    Vq_AgentApi_Attribute_s* m_list;
    bool m_numbered = false;
    bool m_thresholdTaken = false;
    VqConnectionSettings m_settings;
    VqServerList m_servers;
};

void HcoParser::ReadEnvironment()
{
    m_init.roundRobin = false;
    m_init.dnsLookupInterval = 0;
    CVqGetEnv env("VQ_ENABLE_RR_CONN_DIST");
    if (env.c_str())
        m_init.roundRobin = VqTextSpan::Of(env.c_str()).EqualsIgnoreCase("true");
    long interval = 0;
    /* An interval that is not a number leaves the refresh off. */
    if (env.set("VQ_DNS_LOOKUP_INTERVAL") && VqParseDecimal(VqTextSpan::Of(env.c_str()), LONG_MIN, LONG_MAX, interval))
        m_init.dnsLookupInterval = interval;
    // Defaults for every server; readSetting overwrites them when the list names one of these
    // settings.
    m_settings.requestTimeout = 60;
    m_settings.newConnectionStep = 2;
    m_settings.minConnections = 2;
    m_settings.maxConnections = 2;
}

bool HcoParser::numberedForm() const
{
    for (long i = 0; i < m_count; ++i) {
        const NameValue attribute = at(i);
        if (attribute.valid && attribute.name.StartsWithIgnoreCase(kClusterPrefix))
            return true;
    }
    return false;
}

bool HcoParser::Parse()
{
    // The form must be known before the main pass, because a policyserver ahead of the first
    // cluster_ attribute has to be ignored too.
    m_numbered = numberedForm();
    for (long i = 0; i < m_count; ++i) {
        const NameValue attribute = at(i);
        if (!attribute.valid)
            continue;
        // With cluster_1=2 at index 0, the servers are at 1 and 2 and the threshold at 3. The
        // block leaves i at 3 and the loop goes on at 4.
        const bool ok = attribute.name.StartsWithIgnoreCase(kClusterPrefix)
                            ? readClusterBlock(i, attribute)
                            : readSetting(attribute);
        if (!ok)
            return false;
    }
    return true;
}

bool HcoParser::readClusterBlock(long& i, const NameValue& head)
{
    // Callers must have checked the prefix, or the length would drop below zero; cluster_2 leaves
    // the text 2.
    const VqTextSpan number(head.name.data + std::strlen(kClusterPrefix),
                            head.name.length - std::strlen(kClusterPrefix));
    long cluster = 0;
    long servers = 0;
    // A server count of zero or less is accepted: no server is read and the next attribute is
    // taken as the threshold.
    if (!VqParseDecimal(number, 1, VQ_AGENTAPI_MAX_CLUSTERS, cluster) ||
        !VqParseDecimal(head.value, LONG_MIN, VQ_AGENTAPI_MAX_SERVERS, servers))
        return false;
    /* The block's servers are the next attributes, whatever their ids and
       names, as far as the list goes. */
    for (long n = 0; n < servers && i + 1 < m_count; ++n) {
        ++i;
        const NameValue server = splitAttribute(m_list[i]);
        // A text without '=' adds no server but still uses up one of the block's places.
        if (!server.valid)
            continue;
        VqServerEntry entry;
        if (!VqParseServerEntry(server.value, 1, kVqClusterServerPort, entry))
            return false;
        entry.cluster = cluster;
        if (!m_servers.Add(entry))
            return false;
    }
    /* The attribute after the servers holds the fail-over threshold; only
       the first block's counts, but every block has one. */
    if (i + 1 < m_count) {
        // Stepped over even when the threshold is already known, or Parse would take a later
        // block's threshold for a setting. A block that ends the list may lack one.
        ++i;
        if (!m_thresholdTaken) {
            const NameValue threshold = splitAttribute(m_list[i]);
            long value = 0;
            if (!threshold.valid || !VqParseDecimal(threshold.value, INT_MIN, INT_MAX, value))
                return false;
            m_init.failOverThreshold = value;
            m_thresholdTaken = true;
        }
    }
    return true;
}

bool HcoParser::readSetting(const NameValue& attribute)
{
    const VqTextSpan& name = attribute.name;
    const VqTextSpan& value = attribute.value;
    if (name.EqualsIgnoreCase("policyserver")) {
        // Ignored without a look at its value, so a malformed one does not fail a numbered list.
        if (m_numbered)
            return true;
        VqServerEntry entry;
        return VqParseServerEntry(value, 3, kVqPolicyServerPorts, entry) && m_servers.Add(entry);
    }
    if (name.EqualsIgnoreCase("enablefailover")) {
        // Any non-zero threshold makes Finish give each server its own cluster; in numbered form
        // the threshold comes from the first block instead.
        if (!m_numbered)
            m_init.failOverThreshold = isYes(value) ? 100 : 0;
        return true;
    }
    if (name.EqualsIgnoreCase("enableroundrobinconndistribution")) {
        m_init.roundRobin = isYes(value);
        return true;
    }
    if (name.EqualsIgnoreCase("dnslookupinterval")) {
        long number = 0;
        // A bad number here fails the whole parse, while one in the environment is just passed
        // over.
        if (!VqParseDecimal(value, 0, INT_MAX, number))
            return false;
        m_init.dnsLookupInterval = number;
        return true;
    }
    long* target = m_settings.Named(name);
    // An unknown name is no error; a known one must hold a number from 0 to INT_MAX.
    return target == nullptr || VqParseDecimal(value, 0, INT_MAX, *target);
}

bool HcoParser::Finish()
{
    // For three plain servers, a threshold of 100 gives clusters 1, 2 and 3, and a threshold of 0
    // puts all three in cluster 1.
    const bool perServerClusters = m_init.failOverThreshold != 0;
    long nextCluster = 1;
    Vq_AgentApi_Server_s* servers =
        m_servers.MakeArray([&](const VqServerEntry& entry, long, Vq_AgentApi_Server_s& server) {
            m_settings.ApplyTo(server);
            if (m_numbered) {
                server.port = entry.ports[0];
                server.clusterNumber = entry.cluster;
                return;
            }
            VqSetThreePorts(entry, server);
            server.clusterNumber = nextCluster;
            if (perServerClusters)
                ++nextCluster;
        });
    if (!servers)
        return false;
    VqSetServers(m_init, servers, m_servers.size());
    return true;
}

} // namespace

int ParseHostConfigAttributes(Vq_AgentApi_Init_s* init, long count,
                              Vq_AgentApi_Attribute_s** attributes, bool requireSecret)
{
    // This early return frees nothing, unlike the failures further down.
    if (!init || !attributes)
        return -1;
    Vq_AgentApi_Attribute_s* list = *attributes;
    bool parsed = false;
    try {
        HcoParser parser(*init, list ? count : 0, list);
        parser.ReadEnvironment();
        // The parser never sets agentName or sharedSecret, so the caller must have filled them
        // beforehand. Finish stands last so that the server array is built only once the other
        // checks have passed.
        parsed = parser.Parse() && init->agentName[0] &&
                 (!requireSecret || init->sharedSecret[0]) && parser.HasServers() &&
                 parser.Finish();
    } catch (...) {
        // An exception ends like a malformed list: the attributes are freed and the caller gets
        // -1. The record may already be partly changed.
        parsed = false;
    }
    if (parsed)
        return 0;
    /* The list goes on a failure, so the caller cannot use it half-read. */
    Vq_AgentApi_FreeAttributes(count, list);
    *attributes = nullptr;
    return -1;
}
