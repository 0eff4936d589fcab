// Vq_AgentApi_GetHostConfig (a record Vq_AgentApi_Init accepts, and each
// failure result) and Vq_AgentApi_HandleHCOUpdate's results, against the
// host configuration objects of the test policy server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostConfigTesting.h"
#include "VqAgentHandleTesting.h"
#include "VqCluster.h"
#include "VqServerHandle.h"
#include "VqTraceCapture.h"

namespace {

// Reads host configuration objects from a test policy server into records, and updates a live
// handle from them, checking the result code of each outcome. A read goes through a bootstrap file
// that names the server and the object: 1 means the object filled the record, 0 that the file
// named none and the bootstrap values stand. The update tests derive from the same fixture and
// start with a handle already set up from "hco-dyn" with dynamic updates on. They change the
// store, call the update and look at the result, the returned list and the clusters. Switching
// dynamic updates off acts on the whole process, so a test does it after its other updates.
class HostConfig : public VqPolicyServersTest<2> {
protected:
    CVqTestStoreModel& Store(int index = 0) { return Server(index).Policy().Model().Store(); }

    /* cluster_1 with the given servers. */
    std::vector<std::string> Object(const std::vector<std::string>& servers)
    {
        std::vector<std::string> object;
        AddClusterBlock(object, 1, servers);
        return object;
    }

    VqTempDir m_dir;
};

std::vector<std::string> ClusterHosts(const CVqCluster& cluster)
{
    std::vector<std::string> hosts;
    for (CVqServerHandle* server : cluster.m_Servers)
        hosts.emplace_back(server->GetHost());
    return hosts;
}

} // namespace

TEST_F(HostConfig, FetchedObjectFillsARecordThatInitAccepts)
{
    Store().SetHostObject("hco-1", Object({ServerText("127.0.0.1", Port())}));
    HostConfigResult read;
    // The last argument leaves dynamic updates off, which a plain read does not need.
    ASSERT_EQ(read.Read(WriteBootstrapFile(m_dir, Port(), "hco-1", false)), 1);
    EXPECT_FALSE(g_bHeartBeatRunning) << "the temporary handle's tear-down clears the flag";
    EXPECT_EQ(read.init.version, VQ_AGENTAPI_VERSION_CLUSTERS);
    EXPECT_STREQ(read.init.agentName, kVqFixtureAgent);
    EXPECT_EQ(std::string(read.init.sharedSecret).rfind("{HF}", 0), 0u)
        << "the secret stays in the host configuration file";
    EXPECT_EQ(read.init.failOverThreshold, 50);
    ASSERT_EQ(read.init.serverCount, 1);
    EXPECT_STREQ(read.init.servers[0].host, "127.0.0.1");
    EXPECT_EQ(read.init.servers[0].port, Port());
    EXPECT_EQ(read.init.servers[0].clusterNumber, 1);
    ASSERT_EQ(read.count, 3) << "the fetched attributes stay the caller's";
    EXPECT_STREQ(read.list[0].value, "cluster_1=1");

    Vq_AgentApi_Handle_s* handle = nullptr;
    // Passing the record to Init shows that it is complete enough to connect with, beyond the
    // fields compared above.
    ASSERT_EQ(Vq_AgentApi_Init(&read.init, &handle), 0);
    EXPECT_EQ(VqSendRequest(handle), 0);
    EXPECT_EQ(Vq_AgentApi_UnInit(&handle), 0);
}

TEST_F(HostConfig, EachFailureHasItsResult)
{
    // A cluster line that announces 0 servers can be fetched but yields nothing to connect to,
    // which gives -1 below and not 2.
    Store().SetHostObject("no-servers", {"cluster_1=0", "failover=50"});
    // The last argument of WriteBootstrapFile differs from case to case, so the files exist side
    // by side before the loop starts.
    struct Case {
        const char* what;
        std::string path;
        int result;
        bool listed;
    } cases[] = {
        {"no object named: the bootstrap record", WriteBootstrapFile(m_dir, Port(), "", false, "a"),
         0, false},
        {"an object the server does not know",
         WriteBootstrapFile(m_dir, Port(), "unknown", false, "b"), 2, false},
        {"no such file", m_dir.file("missing"), 5, false},
        {"nothing listens where the file points",
         WriteBootstrapFile(m_dir, UnusedLoopbackPort(), "hco-1", false, "c"), 6, false},
        {"an object without servers", WriteBootstrapFile(m_dir, Port(), "no-servers", false, "d"),
         -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new result for each case, so a list or server array from one case cannot pass for that
        // of the next.
        HostConfigResult read;
        EXPECT_EQ(read.Read(c.path), c.result);
        EXPECT_EQ(read.count, 0);
        EXPECT_EQ(read.list, nullptr);
        // Result 0 is a success without a fetch: the record has the bootstrap version and the one
        // server the file names.
        if (c.result == 0) {
            EXPECT_EQ(read.init.version, VQ_AGENTAPI_VERSION_BOOTSTRAP);
            ASSERT_EQ(read.init.serverCount, 1);
            EXPECT_EQ(read.init.servers[0].port, Port());
        }
        if (c.result == -1) {
            EXPECT_EQ(read.init.servers, nullptr);
        }
    }

    /* A fetch that is neither accepted nor rejected. */
    Server().Policy().SetHandler(VQ_REQ_GET_CONFIG, [](const VqTestRequest&) {
        VqTestReply reply;
        // Gives the fetch a reply code that is neither of the two expected answers, which must
        // come out as 7 and not as 2 for an unknown object.
        reply.code = VQ_REPLY_CODE_5;
        return reply;
    });
    HostConfigResult failed;
    EXPECT_EQ(failed.Read(WriteBootstrapFile(m_dir, Port(), "hco-1", false, "e")), 7);

    Vq_AgentApi_Init_s init;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_GetHostConfig(nullptr, "x", &count, &list), -1);
    EXPECT_EQ(Vq_AgentApi_GetHostConfig(&init, "x", nullptr, &list), -1);
    // A null path counts as a file that cannot be read and gives 5, while a null record or count
    // gives -1.
    EXPECT_EQ(Vq_AgentApi_GetHostConfig(&init, nullptr, &count, &list), 5);
}

// --- dynamic updates --------------------------------------------------------------------

class HostConfigUpdate : public HostConfig {
protected:
    void SetUp() override
    {
        HostConfig::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the servers are used.
        if (HasFatalFailure())
            return;
        // Both servers hold the object from the start, so the tests can later add the second one
        // to the cluster.
        for (int i = 0; i < 2; ++i)
            Store(i).SetHostObject("hco-dyn", Object({ServerText("127.0.0.1", Port(0))}));
        HostConfigResult read;
        ASSERT_EQ(read.Read(WriteBootstrapFile(m_dir, Port(), "hco-dyn", true)), 1);
        ASSERT_EQ(Vq_AgentApi_Init(&read.init, &m_handle), 0);
    }
    void TearDown() override
    {
        // Null when SetUp ended before Init. The handle goes before the servers of the base class.
        if (m_handle) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
        }
        HostConfig::TearDown();
    }

    int Update(const char* name)
    {
        std::string text = name;
        // Starts at a value no list can have, so a count the call did not write would show in
        // m_lastCount.
        long count = -7;
        Vq_AgentApi_Attribute_s* list = nullptr;
        const int result = Vq_AgentApi_HandleHCOUpdate(m_handle, &text[0], &count, &list);
        // Count and list are noted before the list is freed, as the pointer says nothing
        // afterwards.
        m_lastCount = count;
        m_lastListNull = list == nullptr;
        Vq_AgentApi_FreeAttributes(count, list);
        return result;
    }

    Vq_AgentApi_Handle_s* m_handle = nullptr;
    long m_lastCount = 0;
    bool m_lastListNull = true;
};

TEST_F(HostConfigUpdate, ResultsAndTheirTraces)
{
    // Capturing starts before the first update, because the expected list below holds the messages
    // of all the calls that follow, in order.
    VqTraceCapture capture;
    capture.TraceComponent(0x04010000);
    EXPECT_EQ(Update("hco-dyn"), 10);
    // An unchanged object still hands its fetched attributes to the caller.
    EXPECT_EQ(m_lastCount, 3);
    EXPECT_EQ(Update("HCO-DYN"), 10) << "the name is compared without case";
    EXPECT_EQ(Update("other"), 9);
    EXPECT_EQ(Update(""), -1);
    std::string name = "hco-dyn";
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_HandleHCOUpdate(nullptr, &name[0], &count, &list), -1);
    EXPECT_EQ(Vq_AgentApi_HandleHCOUpdate(m_handle, nullptr, &count, &list), -1);

    Store().SetHostObject("hco-dyn", {"cluster_1=0", "failover=50"});
    // The object can be fetched but has no servers, so the update fails at parsing and the handle
    // keeps what it had.
    EXPECT_EQ(Update("hco-dyn"), -1);
    EXPECT_EQ(m_lastCount, 0) << "a failed parse leaves no list";
    EXPECT_TRUE(m_lastListNull);
    ASSERT_EQ(m_handle->manager->clusters[0].m_Servers.size(), 1u) << "the servers stay";

    Store().RemoveHostObject("hco-dyn");
    // With the object gone the result is -1 again; the trace tells the two apart, as a fetch error
    // here and a parse error above.
    EXPECT_EQ(Update("hco-dyn"), -1);

    // The two unchanged updates give three messages each, the foreign name one, the empty name and
    // the two null arguments one each, and the parse and fetch errors one each: 12 in all.
    const std::vector<std::string> expected = {
        "Number of clusters to update 1 ", "Gathering information on cluster: 0 ", "HCO NOT CHANGED",
        "Number of clusters to update 1 ", "Gathering information on cluster: 0 ", "HCO NOT CHANGED",
        "other is not our HCO name",       "Invalid arguments, NULL APIHandle or HCO name",
        "Invalid arguments, NULL APIHandle or HCO name",
        "Invalid arguments, NULL APIHandle or HCO name",
        "Error Parsing config file",       "Error Fetching config Data"};
    std::vector<std::string> traced;
    // Other functions trace during an update too, so records are picked by function name.
    for (const auto& record : capture.Records())
        if (record.name == "Vq_AgentApi_HandleHCOUpdate")
            traced.push_back(record.message);
    EXPECT_EQ(traced, expected);

    /* The same object name without dynamic updates. */
    Vq_AgentApi_Init_s bootstrap;
    char hcoName[VQ_AGENTAPI_HCO_NAME_SIZE] = {};
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(
                  &bootstrap, hcoName, WriteBootstrapFile(m_dir, Port(), "hco-dyn", false, "off").c_str()),
              0);
    Vq_AgentApi_FreeServers(bootstrap.servers);
    // The name still matches, so 8 and not 9 shows that the switch is what stops the update.
    EXPECT_EQ(Update("hco-dyn"), 8);
}

TEST_F(HostConfigUpdate, ExitsBeforeTheFetchLeaveAnEmptyList)
{
    /* What a caller's variables may hold before the call. */
    Vq_AgentApi_Attribute_s stale[1] = {};
    std::string name = "other";
    long count = 5;
    // Points at an array that was not allocated, so the call must overwrite the pointer without
    // freeing or reading what it finds there.
    Vq_AgentApi_Attribute_s* list = stale;
    EXPECT_EQ(Vq_AgentApi_HandleHCOUpdate(m_handle, &name[0], &count, &list), 9);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    count = 5;
    list = stale;
    // Even with no handle to work on, count and list are reset before the call returns.
    EXPECT_EQ(Vq_AgentApi_HandleHCOUpdate(nullptr, &name[0], &count, &list), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    Vq_AgentApi_Init_s bootstrap;
    char hcoName[VQ_AGENTAPI_HCO_NAME_SIZE] = {};
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(
                  &bootstrap, hcoName, WriteBootstrapFile(m_dir, Port(), "hco-dyn", false, "off").c_str()),
              0);
    Vq_AgentApi_FreeServers(bootstrap.servers);
    name = "hco-dyn";
    count = 5;
    list = stale;
    // The third way out before a fetch, with the name right and dynamic updates off.
    EXPECT_EQ(Vq_AgentApi_HandleHCOUpdate(m_handle, &name[0], &count, &list), 8);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(HostConfigUpdate, ChangedClusterGetsTheNewServersKeepingTheOldOnes)
{
    CVqCluster& cluster = m_handle->manager->clusters[0];
    // Kept to compare the server object itself, since an equal host text could also come from a
    // new one.
    CVqServerHandle* kept = cluster.m_Servers.at(0);
    Store().SetHostObject("hco-dyn", Object({ServerText("127.0.0.1", Port(0)), ServerText("127.1", Port(1))}));
    EXPECT_EQ(Update("hco-dyn"), 0);
    EXPECT_EQ(ClusterHosts(cluster), (std::vector<std::string>{"127.0.0.1", "127.1"}));
    EXPECT_EQ(cluster.m_Servers.at(0), kept) << "a host that stays keeps its server";
    // The handle's own configuration follows the update, not just the cluster's server list.
    EXPECT_EQ(m_handle->manager->config.serverCount, 2);
    // The object is now compared with the one just applied, so the same contents count as
    // unchanged.
    EXPECT_EQ(Update("hco-dyn"), 10);

    // The other direction: the first host is no longer listed and leaves the cluster. From here on
    // kept is not used again.
    Store().SetHostObject("hco-dyn", Object({ServerText("127.1", Port(1))}));
    EXPECT_EQ(Update("hco-dyn"), 0);
    EXPECT_EQ(ClusterHosts(cluster), std::vector<std::string>{"127.1"});
}
