// A host configuration object changed while several threads send requests
// through the handle: the changed cluster's servers are replaced (its new
// server comes up at the next fail-over pass), the other cluster is left as
// it was, nothing hangs; updates from two threads at once; and the DNS
// thread keeps the interval it started with.

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostConfigTesting.h"
#include "VqAgentHandleTesting.h"
#include "VqAgentSSO.h"
#include "VqCluster.h"
#include "VqServerHandle.h"

namespace {

// Puts a host object on three test servers, brings a handle up from it and calls
// Vq_AgentApi_HandleHCOUpdate while other threads use that handle. A test first changes what the
// servers hold with Serve and then asks for the update, because the update works from what it
// fetches. Result 0 means a change was applied and 10 that nothing differed, so where two threads
// update at once both are accepted. Worker threads count what goes wrong in atomics, and the test
// thread checks those counts after joining them.
const char kObject[] = "hco-live";

/* The CMSLEEP of the test, restored after it. */
class FailOverPeriod {
public:
    // The old value is saved before the body overwrites CMSLEEP, so it comes back even when a
    // fatal assertion leaves the test early. The tests create this object before SetUpHandle, so
    // the handle starts with the short period.
    explicit FailOverPeriod(int seconds) : m_saved(CMSLEEP) { CMSLEEP = seconds; }
    ~FailOverPeriod() { CMSLEEP = m_saved; }

private:
    int m_saved;
};

class HcoUpdateUnderLoad : public VqPolicyServersTest<3> {
protected:
    /* Two clusters: cluster 1 the given servers, cluster 2 server 1 alone
       (under another spelling of the loopback address). */
    std::vector<std::string> Object(const std::vector<std::string>& firstCluster,
                                    const char* extra = nullptr)
    {
        std::vector<std::string> object;
        AddClusterBlock(object, 1, firstCluster);
        object.push_back("cluster_2=1");
        object.push_back("server1=" + ServerText("127.0.1", Port(1)));
        if (extra)
            object.push_back(extra);
        return object;
    }

    void Serve(const std::vector<std::string>& object)
    {
        // All three servers get the same object, so the fetched answer does not depend on which of
        // them is asked.
        for (int i = 0; i < 3; ++i)
            Server(i).Policy().Model().Store().SetHostObject(kObject, object);
    }

    /* A handle set up from the record the object fills. */
    void SetUpHandle(int64_t dnsLookupInterval = 0)
    {
        HostConfigResult read;
        ASSERT_EQ(read.Read(WriteBootstrapFile(m_dir, Port(0), kObject, true)), 1);
        // One server in each of the two clusters makes 2, so the caller must have served the
        // object in its one-server form. A failed ASSERT here leaves this helper but not the
        // calling test.
        ASSERT_EQ(read.init.serverCount, 2);
        // The interval is put in after the read, as the object sets none, and before Init, which
        // takes it from the record.
        read.init.dnsLookupInterval = dnsLookupInterval;
        ASSERT_EQ(Vq_AgentApi_Init(&read.init, &m_handle), 0);
        ASSERT_EQ(m_handle->manager->clusterCount, 2);
    }

    void TearDown() override
    {
        // The handle is still null when a test stopped before Init. It is released before the base
        // class takes down the servers it talks to.
        if (m_handle) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
        }
        VqPolicyServersTest<3>::TearDown();
    }

    int Update(const char* name = kObject)
    {
        // The call takes a writable char pointer, so the name is copied. With nothing but locals
        // besides the handle, two threads can be in here at once.
        std::string text = name;
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        const int result = Vq_AgentApi_HandleHCOUpdate(m_handle, &text[0], &count, &list);
        // The attribute list belongs to the caller whatever the result is, so it is freed before
        // the result is returned.
        Vq_AgentApi_FreeAttributes(count, list);
        return result;
    }

    CVqCluster& Cluster(int i) { return m_handle->manager->clusters[i]; }

    VqTempDir m_dir;
    Vq_AgentApi_Handle_s* m_handle = nullptr;
};

std::vector<std::string> Hosts(const CVqCluster& cluster)
{
    std::vector<std::string> hosts;
    for (CVqServerHandle* server : cluster.m_Servers)
        hosts.emplace_back(server->GetHost());
    return hosts;
}

/* Threads sending requests through one handle until stopped. */
class Senders {
public:
    Senders(Vq_AgentApi_Handle_s* handle, int count)
    {
        // The threads hold this and count into its members, so the object has to stay in place
        // until they are joined.
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, handle] {
                while (!m_stop) {
                    if (VqSendRequest(handle) == 0)
                        ++m_answered;
                    else
                        ++m_failed;
                }
            });
    }
    // Covers a test that returns early: destroying a std::thread that is still joinable would end
    // the process.
    ~Senders() { Stop(); }
    void Stop()
    {
        m_stop = true;
        // The joinable check lets Stop run twice, once from the test and once from the destructor.
        // The counts are final after the first run.
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }
    long Answered() const { return m_answered; }
    long Failed() const { return m_failed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_answered{0};
    std::atomic<long> m_failed{0};
    std::vector<std::thread> m_threads;
};

// Gives the processor time a thread has used, not the time that has passed, so a sleeping thread's
// value hardly moves. With 1 s and 250000000 ns the result is 1.25; -1 means the clock could not
// be read.
double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec now = {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

TEST_F(HcoUpdateUnderLoad, ChangedClusterReplacedOthersUntouchedNothingHangs)
{
    FailOverPeriod period(1);
    Serve(Object({ServerText("127.0.0.1", Port(0))}));
    SetUpHandle();
    // The server pointers are noted before any update, so the checks below can tell a kept server
    // from a new one with the same host.
    CVqServerHandle* keptInFirst = Cluster(0).m_Servers.at(0);
    const std::vector<CVqServerHandle*> second = Cluster(1).m_Servers;

    Senders senders(m_handle, 4);
    const std::vector<std::string> changed =
        Object({ServerText("127.0.0.1", Port(0)), ServerText("127.1", Port(2))});
    const std::vector<std::string> original = Object({ServerText("127.0.0.1", Port(0))});

    /* Two threads update the handle at once, flipping the object. */
    std::atomic<int> unexpected{0};
    std::vector<std::thread> updaters;
    for (int u = 0; u < 2; ++u)
        updaters.emplace_back([&, u] {
            for (int i = 0; i < 10; ++i) {
                // In the same round the two threads serve opposite forms: at i = 0 thread 0 serves
                // the original and thread 1 the changed object.
                Serve((i + u) % 2 ? changed : original);
                const int result = Update();
                // The other thread may have swapped the object or applied it already, so neither
                // result can be predicted for a single call.
                if (result != 0 && result != 10)
                    ++unexpected;
            }
        });
    for (std::thread& t : updaters)
        t.join();
    EXPECT_EQ(unexpected, 0);

    Serve(changed);
    const int last = Update();
    // Which form the loops applied last is open, so this update may or may not find a change. The
    // one after it must find none.
    EXPECT_TRUE(last == 0 || last == 10) << last;
    EXPECT_EQ(Update(), 10);
    EXPECT_EQ(Update("another-object"), 9);

    EXPECT_EQ(Hosts(Cluster(0)), (std::vector<std::string>{"127.0.0.1", "127.1"}));
    EXPECT_EQ(Cluster(0).m_Servers.at(0), keptInFirst);
    EXPECT_EQ(Cluster(1).m_Servers, second) << "the unchanged cluster keeps its servers";

    /* The new server of the current cluster comes up at a fail-over pass
       and takes requests. */
    EXPECT_TRUE(Server(2).WaitFor(
        [](const VqTestServerCounters& c) { return c.Requests(1) > 0; }, 10000));
    // The senders run on through the wait above, so the new server has requests to take.
    senders.Stop();
    EXPECT_GT(senders.Answered(), 0);
    EXPECT_EQ(senders.Failed(), 0);

    /* Dynamic updates turned off by a later bootstrap read. */
    Vq_AgentApi_Init_s bootstrap;
    char name[VQ_AGENTAPI_HCO_NAME_SIZE] = {};
    // This call takes no handle, yet the update after it returns 8: whether dynamic updates are on
    // is kept for the process, not in the handle.
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(
                  &bootstrap, name, WriteBootstrapFile(m_dir, Port(0), kObject, false, "off").c_str()),
              0);
    Vq_AgentApi_FreeServers(bootstrap.servers);
    EXPECT_EQ(Update(), 8);
}

TEST_F(HcoUpdateUnderLoad, DnsThreadKeepsItsIntervalWhenAnUpdateClearsIt)
{
    Serve(Object({ServerText("127.0.0.1", Port(0))}));
    SetUpHandle(1);
    ASSERT_NE(m_handle->manager->dnsThread, 0u);
    Serve(Object({ServerText("127.0.0.1", Port(0)), ServerText("127.1", Port(2))}));
    // A single thread updates here and cluster 1 has gained a server, so the result must be
    // exactly 0.
    ASSERT_EQ(Update(), 0);
    EXPECT_EQ(m_handle->manager->config.dnsLookupInterval, 0) << "the object sets none";

    const pthread_t dns = static_cast<pthread_t>(m_handle->manager->dnsThread);
    const double before = ThreadCpuSeconds(dns);
    ASSERT_GE(before, 0);
    ::usleep(1500 * 1000);
    // A thread that looped with an interval of 0 would use close to 1.5 s of processor time in
    // this wait, while one sleeping a second at a time uses next to none; 0.3 lies between.
    EXPECT_LT(ThreadCpuSeconds(dns) - before, 0.3) << "the DNS thread must keep sleeping";
}

TEST_F(HcoUpdateUnderLoad, UpdatesRacingTearDownEndCleanly)
{
    FailOverPeriod period(1);
    const std::vector<std::string> changed =
        Object({ServerText("127.0.0.1", Port(0)), ServerText("127.1", Port(2))});
    const std::vector<std::string> original = Object({ServerText("127.0.0.1", Port(0))});
    Serve(original);
    SetUpHandle();
    // The threads work with this copy of the pointer, because the tear-down below is given
    // m_handle itself.
    Vq_AgentApi_Handle_s* handle = m_handle;

    Senders senders(handle, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> updates{0};
    std::thread updater([&] {
        for (int i = 0; !stop; ++i) {
            Serve(i % 2 ? changed : original);
            std::string text = kObject;
            long count = 0;
            Vq_AgentApi_Attribute_s* list = nullptr;
            const int result = Vq_AgentApi_HandleHCOUpdate(handle, &text[0], &count, &list);
            Vq_AgentApi_FreeAttributes(count, list);
            // Here -1 is accepted as well, as an update may come after the tear-down. The senders'
            // failures are not checked for the same reason.
            if (result != 0 && result != 10 && result != -1)
                ++unexpected;
            ++updates;
        }
    });
    // Three finished updates show that the loop is running before the handle is taken down.
    while (updates < 3)
        ::usleep(1000);
    EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    ::usleep(50 * 1000);
    stop = true;
    updater.join();
    senders.Stop();
    EXPECT_EQ(unexpected, 0);
}

TEST_F(HcoUpdateUnderLoad, UpdatesLeaveTheAgentNameAlone)
{
    const std::vector<std::string> changed =
        Object({ServerText("127.0.0.1", Port(0)), ServerText("127.1", Port(2))});
    const std::vector<std::string> original = Object({ServerText("127.0.0.1", Port(0))});
    for (int i = 0; i < 3; ++i)
        Server(i).Policy().Model().Management().Enable();
    Serve(original);
    SetUpHandle();

    Vq_AgentApi_Session_s session = {};
    std::strcpy(session.sessionId, "sid-1");
    char token[8192] = {};
    // Passes in the size of the token buffer.
    long length = sizeof token;
    ASSERT_EQ(Vq_AgentApi_CreateSSOToken(m_handle, &session, 0, nullptr, &length, token), 0);

    /* Decoding reads the handle's agent name while updates run. */
    std::atomic<bool> stop{false};
    std::atomic<int> decodeFailures{0};
    std::thread decoder([&] {
        while (!stop) {
            long version = 0, form = 0, count = 0;
            Vq_AgentApi_Attribute_s* list = nullptr;
            if (Vq_AgentApi_DecodeSSOToken(m_handle, token, &version, &form, &count, &list, 0,
                                           nullptr, nullptr) != 0)
                ++decodeFailures;
            Vq_AgentApi_FreeAttributes(count, list);
        }
    });
    for (int i = 0; i < 6; ++i) {
        // The handle starts with the original object, so the changed one goes first and each round
        // serves the other form.
        Serve(i % 2 ? original : changed);
        const int result = Update();
        EXPECT_TRUE(result == 0 || result == 10) << result;
    }
    stop = true;
    decoder.join();
    EXPECT_EQ(decodeFailures, 0);
}
