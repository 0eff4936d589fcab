// The host configuration object parser over attribute lists as a fetch
// hands them out (new[] arrays of new[] values).
#include <stdlib.h>

#include <utility>

#include "ConfigReaderTesting.h"
#include "VqAgentHandleTesting.h"

namespace {

/* A fetched attribute list. The parser releases it on failure and nulls
   the pointer; whatever is left is released here. */
class FetchedList {
public:
    // The trailing parentheses value-initialise the array, so an attribute given with a null text
    // keeps a null value and a zero length. The parser can therefore be shown an attribute that
    // carries no value at all.
    FetchedList(std::initializer_list<std::pair<int64_t, const char*>> attributes)
        : m_count(static_cast<long>(attributes.size())),
          m_list(new Vq_AgentApi_Attribute_s[attributes.size()]())
    {
        long i = 0;
        for (const auto& attribute : attributes) {
            m_list[i].id = attribute.first;
            if (attribute.second) {
                // The length leaves out the terminator, while the copy below includes it, so a
                // value can be read either by length or as a C string. For "s1=hostA" the length
                // is 8 and 9 bytes are copied.
                m_list[i].valueLength = static_cast<int64_t>(strlen(attribute.second));
                m_list[i].value = new char[m_list[i].valueLength + 1];
                memcpy(m_list[i].value, attribute.second, m_list[i].valueLength + 1);
            }
            ++i;
        }
    }
    // After a failed parse m_list is null while m_count still holds the original count, and that
    // pair is what gets passed here. After a successful parse this call frees the arrays.
    ~FetchedList() { Vq_AgentApi_FreeAttributes(m_count, m_list); }
    // A copy would share m_list, and both destructors would free the same arrays.
    FetchedList(const FetchedList&) = delete;
    FetchedList& operator=(const FetchedList&) = delete;

    long count() const { return m_count; }
    // Hands out the address of the member itself, so that when the parser nulls the pointer,
    // released() sees it and the destructor does not free the list a second time.
    Vq_AgentApi_Attribute_s** list() { return &m_list; }
    bool released() const { return m_list == nullptr; }

private:
    long m_count;
    Vq_AgentApi_Attribute_s* m_list;
};

/* A record as the host-configuration road prepares it. */
void Prepare(ReadRecord& record, const char* agent = "agent", const char* secret = "secret")
{
    // Clearing everything first means that a server array or setting found after the parse was put
    // there by the parser or by the lines below.
    memset(record.get(), 0, sizeof record.init);
    record->version = VQ_AGENTAPI_VERSION_CLUSTERS;
    strcpy(record->agentName, agent);
    strcpy(record->sharedSecret, secret);
    // A threshold of 7 differs from those the cluster tests expect (50 and 25), so a parser that
    // left the field alone would be noticed.
    record->failOverThreshold = 7;
}

// Both variables supply defaults to the parser, so they are removed before each test of this
// fixture. Otherwise the shell's environment, or a value set by an earlier test, could change the
// expected round robin flag and lookup interval.
class HostConfigAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VQ_ENABLE_RR_CONN_DIST");
        unsetenv("VQ_DNS_LOOKUP_INTERVAL");
    }
};

TEST_F(HostConfigAttributes, NumberedClusters)
{
    // "cluster_1=2" claims the next two attributes as servers and the one after them as its
    // threshold, here 50. "CLUSTER_2=1" then claims hostC and uses up "failover=99" in the same
    // way. The policyserver entry between the blocks adds no server, and the last two entries, one
    // without an equals sign and one without a value, are passed over.
    FetchedList fetched({{144, "cluster_1=2"},
                         {144, "s1=hostA"},
                         {9, "s2=hostB,5000"}, /* a block's servers are taken whatever their id */
                         {144, "failover=50"},
                         {144, "policyserver=ignored"},
                         {144, "enablefailover=YES"},
                         {144, "CLUSTER_2=1"},
                         {144, "x=hostC,6000"},
                         {144, "failover=99"}, /* only the first block's threshold counts */
                         {144, "requesttimeout=15"},
                         {144, "maxsocketsperport=8"},
                         {144, "minsocketsperport=3"},
                         {144, "newsocketstep=4"},
                         {144, "dnslookupinterval=9"},
                         {144, "enableroundrobinconndistribution=yes"},
                         {144, "no equals sign"},
                         {144, nullptr}});
    ReadRecord record;
    Prepare(record);
    ASSERT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(), true), 0);
    EXPECT_FALSE(fetched.released());
    // The numbers after the host are three ports, the cluster, the minimum, maximum and step of
    // the sockets, and the timeout. A block's server has one port, with 44442 when it names none.
    // The socket settings come after both blocks in the list and still reach every server, so they
    // cannot be applied while a server line is being read.
    ExpectServers(record.init, {{"hostA", 44442, 0, 0, 1, 3, 8, 4, 15},
                                {"hostB", 5000, 0, 0, 1, 3, 8, 4, 15},
                                {"hostC", 6000, 0, 0, 2, 3, 8, 4, 15}});
    EXPECT_EQ(record->failOverThreshold, 50);
    EXPECT_EQ(record->dnsLookupInterval, 9);
    EXPECT_TRUE(record->roundRobin);
    /* What the parser does not own stays. */
    EXPECT_EQ(record->version, VQ_AGENTAPI_VERSION_CLUSTERS);
    EXPECT_STREQ(record->agentName, "agent");
    EXPECT_STREQ(record->sharedSecret, "secret");
}

TEST_F(HostConfigAttributes, EmptyBlockTakesTheNextAttributeAsThreshold)
{
    // With a count of 0 no server is taken, so "t=25" is at once the threshold of the first block;
    // its key plays no part. The second block ends the list without a threshold, which is
    // accepted. With no socket settings given, the server gets 2, 2, 2 and a timeout of 60.
    FetchedList fetched({{144, "cluster_1=0"}, {144, "t=25"}, {144, "cluster_2=1"}, {144, "s=hostB"}});
    ReadRecord record;
    Prepare(record);
    ASSERT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(), true), 0);
    EXPECT_EQ(record->failOverThreshold, 25);
    ExpectServers(record.init, {{"hostB", 44442, 0, 0, 2, 2, 2, 2, 60}});
}

TEST_F(HostConfigAttributes, OlderFormClusterPerServerOnlyWithFailOver)
{
    // In this form the resulting threshold decides the clusters: when it is not 0 the second
    // server goes into cluster 2, otherwise both share cluster 1. "YES" turns a threshold of 0
    // into 100 and so gives cluster 2, while "no" turns 7 into 0 and gives cluster 1.
    struct Case {
        const char* failover;
        int64_t before;
        int64_t threshold;
        int64_t secondCluster;
    } cases[] = {{"enablefailover=YES", 0, 100, 2},
                 {"enablefailover=no", 7, 0, 1},
                 /* Without the attribute the threshold the record had stays. */
                 {nullptr, 0, 0, 1},
                 {nullptr, 7, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failover ? c.failover : "no enablefailover");
        // "PolicyServer=beta,1,2,3" is stored as 3, 2, 1, the reverse of the written order, and
        // alpha without ports gets 44443, 44442, 44441. The filler "other=1" keeps the list at
        // three entries when the case has no failover attribute.
        FetchedList fetched({{144, "policyserver=alpha"},
                             {144, "PolicyServer=beta,1,2,3"},
                             {144, c.failover ? c.failover : "other=1"}});
        ReadRecord record;
        Prepare(record);
        record->failOverThreshold = c.before;
        ASSERT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(), true), 0);
        EXPECT_EQ(record->failOverThreshold, c.threshold);
        ExpectServers(record.init, {{"alpha", 44443, 44442, 44441, 1, 2, 2, 2, 60},
                                    {"beta", 3, 2, 1, c.secondCluster, 2, 2, 2, 60}});
    }
}

TEST_F(HostConfigAttributes, EnvironmentGivesDefaultsThatAttributesOverride)
{
    // The third row shows that "yes" in the environment does not switch round robin on, although
    // the attribute accepts it in NumberedClusters. Its "soon" is no number, yet the parse
    // succeeds and the attribute's 5 is used.
    struct Case {
        const char* rr;
        const char* dns;
        const char* attribute;
        bool roundRobin;
        int64_t interval;
    } cases[] = {{"TRUE", "30", nullptr, true, 30},
                 {"TRUE", "30", "enableroundrobinconndistribution=NO", false, 30},
                 {"yes", "soon", "dnslookupinterval=5", false, 5},
                 {nullptr, nullptr, nullptr, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rr ? c.rr : "-") + " " + (c.attribute ? c.attribute : "-"));
        // A variable missing from the case has to be removed, not just left unset, since the
        // previous round of the loop may have set it. The last row removes both, so nothing is
        // left behind.
        c.rr ? setenv("VQ_ENABLE_RR_CONN_DIST", c.rr, 1) : unsetenv("VQ_ENABLE_RR_CONN_DIST");
        c.dns ? setenv("VQ_DNS_LOOKUP_INTERVAL", c.dns, 1) : unsetenv("VQ_DNS_LOOKUP_INTERVAL");
        FetchedList fetched({{144, "policyserver=alpha"}, {144, c.attribute ? c.attribute : "x=1"}});
        ReadRecord record;
        Prepare(record);
        // These starting values make it visible that the parser writes both fields even when
        // neither source names them: the last case expects false and 0, not true and 77.
        record->roundRobin = true;
        record->dnsLookupInterval = 77;
        ASSERT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(), true), 0);
        EXPECT_EQ(record->roundRobin, c.roundRobin);
        EXPECT_EQ(record->dnsLookupInterval, c.interval);
    }
}

TEST_F(HostConfigAttributes, IncompleteRecordReleasesTheList)
{
    struct Case {
        const char* name;
        const char* agent;
        const char* secret;
        bool requireSecret;
        bool withServer;
        int result;
    } cases[] = {{"NoAgent", "", "secret", true, true, -1},
                 {"NoSecret", "agent", "", true, true, -1},
                 {"SecretNotRequired", "agent", "", false, true, 0},
                 {"NoServer", "agent", "secret", true, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The replacement is a valid attribute, so in the NoServer case the missing server is the
        // sole reason for the failure.
        FetchedList fetched({{144, c.withServer ? "policyserver=alpha" : "requesttimeout=5"}});
        ReadRecord record;
        Prepare(record, c.agent, c.secret);
        EXPECT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(),
                                            c.requireSecret),
                  c.result);
        // Ownership follows the result: on 0 the list stays with the caller, on -1 it is gone and
        // the record holds no servers.
        EXPECT_EQ(fetched.released(), c.result != 0);
        EXPECT_EQ(record->servers == nullptr, c.result != 0);
    }
}

TEST_F(HostConfigAttributes, RefusesNullArguments)
{
    ReadRecord record;
    Prepare(record);
    // Two kinds of null are tried with a count of 3: a list pointer that is null, and no place to
    // find the pointer at all.
    Vq_AgentApi_Attribute_s* none = nullptr;
    EXPECT_EQ(ParseHostConfigAttributes(record.get(), 3, &none, true), -1);
    EXPECT_EQ(ParseHostConfigAttributes(record.get(), 3, nullptr, true), -1);
    FetchedList fetched({{144, "policyserver=alpha"}});
    EXPECT_EQ(ParseHostConfigAttributes(nullptr, fetched.count(), fetched.list(), true), -1);
    // Unlike an incomplete record, a null record is refused before the list is touched, so the
    // caller still has to free it.
    EXPECT_FALSE(fetched.released());
}

struct MalformedCase {
    const char* name;
    std::vector<const char*> values;
};

// GoogleTest finds this overload through the namespace of the argument and prints the case by its
// name when a test fails.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostConfigMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(HostConfigMalformed, FailsAndReleasesTheList)
{
    const std::vector<const char*>& values = GetParam().values;
    long count = static_cast<long>(values.size());
    // Nothing in this test frees the list. The expected failure makes the parser release it and
    // null the pointer, which is checked below.
    Vq_AgentApi_Attribute_s* list = new Vq_AgentApi_Attribute_s[values.size()]();
    for (size_t i = 0; i < values.size(); ++i) {
        list[i].id = 144;
        list[i].value = new char[strlen(values[i]) + 1];
        strcpy(list[i].value, values[i]);
    }
    ReadRecord record;
    Prepare(record);
    EXPECT_EQ(ParseHostConfigAttributes(record.get(), count, &list, true), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(record->servers, nullptr);
}

// Numbers just past a limit are refused: cluster 65, 1025 servers, port 65536. A block's server
// may name one port, whereas a policyserver entry takes three. "threshold" fails because it stands
// where a block expects its threshold; elsewhere an entry without an equals sign is skipped. The
// names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostConfigMalformed,
    ::testing::Values(
        MalformedCase{"ClusterZero", {"cluster_0=1", "s=hostA", "t=1"}},
        MalformedCase{"ClusterAboveLimit", {"cluster_65=1", "s=hostA", "t=1"}},
        MalformedCase{"ClusterNotANumber", {"cluster_one=1", "s=hostA", "t=1"}},
        MalformedCase{"ServerCountNotANumber", {"cluster_1=two", "s=hostA", "t=1"}},
        MalformedCase{"ServerCountAboveLimit", {"cluster_1=1025", "s=hostA", "t=1"}},
        MalformedCase{"ClusterServerWithTwoPorts", {"cluster_1=1", "s=hostA,1,2", "t=1"}},
        MalformedCase{"ClusterServerPortOutOfRange", {"cluster_1=1", "s=hostA,65536", "t=1"}},
        MalformedCase{"ThresholdNotANumber", {"cluster_1=1", "s=hostA", "t=half"}},
        MalformedCase{"ThresholdWithoutValue", {"cluster_1=1", "s=hostA", "threshold"}},
        MalformedCase{"PolicyServerBadPort", {"policyserver=alpha,x"}},
        MalformedCase{"NegativeSockets", {"policyserver=alpha", "maxsocketsperport=-1"}},
        MalformedCase{"TimeoutNotANumber", {"policyserver=alpha", "requesttimeout=1s"}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

class HostConfigHandle : public VqPolicyServerTest {};

TEST_F(HostConfigHandle, RecordBringsUpAHandle)
{
    const std::string server = "s1=127.0.0.1," + std::to_string(Port());
    // The threshold must directly follow the single server of the block, so "failover=0" cannot be
    // moved behind the settings.
    FetchedList fetched({{144, "cluster_1=1"}, {144, server.c_str()}, {144, "failover=0"},
                         {144, "requesttimeout=5"}, {144, "maxsocketsperport=2"},
                         {144, "minsocketsperport=1"}, {144, "newsocketstep=1"}});
    ReadRecord record;
    Prepare(record, kVqFixtureAgent, kVqFixtureSecret);
    ASSERT_EQ(ParseHostConfigAttributes(record.get(), fetched.count(), fetched.list(), true), 0);
    ExpectHandleComesUp(record.init);
}

} // namespace
