// Set-up and tear-down of an agent handle against test policy servers on
// loopback. Every test runs in its own process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AesKeyWrapper.h"
#include "VqConApi.h"
#include "RC2CryptoProviderString.h"
#include "VqAgentHandleTesting.h"
#include "VqCluster.h"
#include "VqSecretMask.h"
#include "VqTempDir.h"
#include "VqTraceCapture.h"
#include "VqUniqueBits.h"

namespace {

using vqerrlog_testing::LoggedMessage;

// Both store helpers encrypt under this value, so a handle can decode their output only if it
// arrives at the same value itself. The record starts zeroed, so bytes that GetAgentValue leaves
// alone are not stack garbage.
CryptoProvider_Session_t AgentValue()
{
    RC2LoadUniqueBits();
    CryptoProvider_Session_t record = {};
    CRC2CryptoProviderString::GetAgentValue(&record);
    return record;
}

/* The stored secret forms, made as a host's set-up tool makes them. */
std::string StoreRC2(const std::string& secret, const char* tag = "{RC2}")
{
    CryptoProvider_Session_t record = AgentValue();
    CRC2CryptoProviderString cipher(record);
    // The encrypted text is longer than the secret, so the buffer size comes from GetLength. The
    // return below reads it as a C string and relies on Encrypt ending it with a zero byte.
    std::vector<char> out(CRC2CryptoProviderString::GetLength(static_cast<int>(secret.size())));
    EXPECT_TRUE(cipher.Encrypt(secret.c_str(), out.data(), static_cast<uint32_t>(secret.size())));
    return tag + std::string(out.data());
}

// Wraps the secret under the first 16 bytes of the agent value's key and puts the tag in front.
// The flag passed to WrapAsciiResultSize and to WrapAscii has to be the same, or the buffer is
// sized for a different form of output.
std::string StoreAES(const std::string& secret)
{
    CryptoProvider_Session_t record = AgentValue();
    CAesKeyWrapper wrapper;
    EXPECT_EQ(wrapper.SetWrappingKey(record.key, 16), 0);
    const int n = static_cast<int>(secret.size());
    std::vector<char> out(CAesKeyWrapper::WrapAsciiResultSize(n, true));
    EXPECT_GT(wrapper.WrapAscii(reinterpret_cast<const unsigned char*>(secret.data()), n,
                                out.data(), static_cast<int>(out.size()), true),
              0);
    return "{AES}" + std::string(out.data());
}

// Writes a small host file into the test's own directory and returns its path. An empty secretLine
// leaves the line out altogether, which gives a readable file without a secret. The stream is
// closed on return, so the text is on disk before a caller hands the path to Init.
std::string WriteHostFile(const VqTempDir& dir, const std::string& secretLine)
{
    const std::string path = dir.file("VqHost.conf");
    std::ofstream out(path);
    out << "# host configuration\n"
        << "hostname=\"agenthost\"\n";
    if (!secretLine.empty())
        out << secretLine << "\n";
    // This time is older than the 1800000000 that the rotation test gives the server, so that test
    // can tell from the file whether the line was renewed.
    out << "sharedsecrettime=\"1600000000\"\n";
    return path;
}

// Keeps the order of logging and any repeats, so a test can compare the whole sequence and notice
// an extra message as well as a lacking one.
std::vector<unsigned> MessageIds(const VqTraceCapture& capture)
{
    std::vector<unsigned> ids;
    for (const LoggedMessage& message : capture.Messages())
        ids.push_back(message.id);
    return ids;
}

// Matches the whole text of a trace record, not a part of it. It searches the trace records rather
// than the logged messages, and the tests that use it call TraceAll on their capture first.
bool HasRecord(const VqTraceCapture& capture, const std::string& text)
{
    for (const auto& record : capture.Records())
        if (record.message == text)
            return true;
    return false;
}

/* The manager's secret field unmasked. */
std::string UnmaskedSecret(ConnectionMgr& manager)
{
    // The mask is worked in place, so it is lifted on a copy and the manager's own field stays
    // masked. It depends on the agent name, which must be the one the manager holds, after
    // trimming.
    char field[256];
    memcpy(field, manager.config.sharedSecret, sizeof field);
    VqMaskSharedSecret(reinterpret_cast<unsigned char*>(field), sizeof field,
                       manager.config.agentName);
    // The bounded length keeps the read inside the buffer even if the unmasked bytes hold no zero.
    return std::string(field, strnlen(field, sizeof field));
}

// Gives each test two policy servers, a temporary directory and one handle slot. A handle the test
// leaves behind is released before the base class tears down, so UnInit still runs against live
// servers. A test that calls UnInit itself ends with a null m_handle and skips that step.
class AgentInitTest : public VqPolicyServersTest<2> {
protected:
    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
        }
        VqPolicyServersTest<2>::TearDown();
    }

    // Stores into m_handle, so whatever Init produces is released by TearDown even when a later
    // assertion ends the test early.
    int Init(VqAgentInitRecord& record) { return Vq_AgentApi_Init(record.Get(), &m_handle); }

    // Dereferences the handle unchecked: call it only after Init has returned 0 and before UnInit.
    ConnectionMgr& Manager() { return *m_handle->manager; }

    Vq_AgentApi_Handle_s* m_handle = nullptr;
    VqTempDir m_dir;
};

/* Every form of the shared secret reaches a working handle. */
struct SecretForm {
    // Also becomes the suffix of the test's name, so it must be unique in the list and consist of
    // letters and digits.
    const char* name;
    // A function rather than a finished string, because the parameters are set up before the
    // test's directory exists; the secret is built inside the running test.
    std::function<std::string(const VqTempDir&)> secret;
    // Chooses which expectations apply: the secret is held by the file's manager, or masked in the
    // manager's copy of the record.
    bool inHostFile;
};

// GoogleTest finds this by argument lookup and prints the name in failure reports instead of a
// dump of the struct's bytes.
void PrintTo(const SecretForm& form, std::ostream* out)
{
    *out << form.name;
}

class AgentInitSecretTest : public AgentInitTest,
                            public ::testing::WithParamInterface<SecretForm> {};

// The capture is opened before Init, since the record about the host file is written while Init
// runs. The request then proves the decoded secret, because the server takes part in the handshake
// with its own copy.
TEST_P(AgentInitSecretTest, HandshakesWithTheDecodedSecret)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqAgentInitRecord record;
    record.SetSecret(GetParam().secret(m_dir));
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    ASSERT_NE(m_handle, nullptr);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(m_handle), 1);
    EXPECT_GE(Server(0).Counters().Handshakes(), 1);
    if (GetParam().inHostFile) {
        /* The secret stays with the file's manager, never in the record copy. */
        EXPECT_NE(Manager().configFile, nullptr);
        EXPECT_TRUE(HasRecord(capture, "Shared secret initialized from the vqHost.conf file."));
        EXPECT_TRUE(std::all_of(std::begin(Manager().config.sharedSecret),
                                std::end(Manager().config.sharedSecret),
                                [](char c) { return c == 0; }));
    } else {
        EXPECT_EQ(Manager().configFile, nullptr);
        // The two checks belong together: the field must not show the secret as it stands, yet
        // unmasking must give exactly the fixture's secret, with the tag and the surrounding
        // blanks gone.
        EXPECT_NE(std::string(Manager().config.sharedSecret), kVqFixtureSecret);
        EXPECT_EQ(UnmaskedSecret(Manager()), kVqFixtureSecret);
    }
}

// Every entry comes down to the same fixture secret, so one test body serves them all. The
// variants cover tag case, blanks around a plain secret, and a blank ahead of the host file tag.
INSTANTIATE_TEST_SUITE_P(
    Forms, AgentInitSecretTest,
    ::testing::Values(
        SecretForm{"Plain", [](const VqTempDir&) { return std::string(kVqFixtureSecret); }, false},
        SecretForm{"PlainWithBlanks",
                   [](const VqTempDir&) { return "  " + std::string(kVqFixtureSecret) + "   "; },
                   false},
        SecretForm{"Rc2", [](const VqTempDir&) { return StoreRC2(kVqFixtureSecret); }, false},
        SecretForm{"Rc2LowerTag",
                   [](const VqTempDir&) { return StoreRC2(kVqFixtureSecret, "{rc2}"); }, false},
        SecretForm{"Aes", [](const VqTempDir&) { return StoreAES(kVqFixtureSecret); }, false},
        SecretForm{"HostFilePlain",
                   [](const VqTempDir& dir) {
                       return "{HF}" + WriteHostFile(dir, "sharedsecret=\"" +
                                                              std::string(kVqFixtureSecret) +
                                                              "\"");
                   },
                   true},
        SecretForm{"HostFileRc2AfterBlank",
                   [](const VqTempDir& dir) {
                       return " {HF}" + WriteHostFile(dir, "sharedsecret=\"" +
                                                               StoreRC2(kVqFixtureSecret) + "\"");
                   },
                   true}),
    [](const ::testing::TestParamInfo<SecretForm>& info) { return std::string(info.param.name); });

/* Records that must not make a handle: -1 and no handle, in every case. */
struct BadRecord {
    const char* name;
    // Receives a record that already has one good server, the test's directory, and a loopback
    // port on which nothing listens. It should break one thing, so that the failure can be put
    // down to it.
    std::function<void(VqAgentInitRecord&, const VqTempDir&, unsigned short)> spoil;
};

void PrintTo(const BadRecord& record, std::ostream* out)
{
    *out << record.name;
}

class AgentInitBadRecordTest : public AgentInitTest,
                               public ::testing::WithParamInterface<BadRecord> {};

// The handle slot is filled with a stray non-null pointer first; a slot that started as null could
// not show that Init clears it. The clearing matters to the fixture too, as TearDown passes any
// non-null m_handle to UnInit.
TEST_P(AgentInitBadRecordTest, FailsWithoutHandle)
{
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    GetParam().spoil(record, m_dir, UnusedLoopbackPort());
    m_handle = reinterpret_cast<Vq_AgentApi_Handle_s*>(&record); /* must be nulled */
    EXPECT_EQ(Init(record), -1);
    EXPECT_EQ(m_handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AgentInitBadRecordTest,
    ::testing::Values(
        BadRecord{"EmptySecret", [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.SetSecret("");
                  }},
        BadRecord{"BlankSecret", [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.SetSecret("     ");
                  }},
        BadRecord{"Rc2WithFipsVersion",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // The same lower-case form makes a working handle in the Rc2LowerTag case
                      // above, so here it is the version on the next line that turns it down.
                      r.SetSecret(StoreRC2(kVqFixtureSecret, "{rc2}"));
                      r.record.version = VQ_AGENTAPI_VERSION_CLUSTERS_FIPS;
                  }},
        BadRecord{"DamagedAes", [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // The tag is a known one, but the text behind it was not wrapped under the
                      // agent value, so the failure comes from unwrapping.
                      r.SetSecret("{AES}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
                  }},
        BadRecord{"Des3WithoutToken",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.SetSecret("{DES3}AAAAAAAAAAAAAAAAAAAAAAAA");
                  }},
        BadRecord{"HostFileMissing",
                  [](VqAgentInitRecord& r, const VqTempDir& dir, unsigned short) {
                      r.SetSecret("{HF}" + dir.file("absent.conf"));
                  }},
        BadRecord{"HostFileWithoutSecret",
                  [](VqAgentInitRecord& r, const VqTempDir& dir, unsigned short) {
                      // The file exists and can be read but has no sharedsecret line, unlike the
                      // case before, where the file itself is absent.
                      r.SetSecret("{HF}" + WriteHostFile(dir, ""));
                  }},
        BadRecord{"ClusterNumberZero",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.servers[0].clusterNumber = 0;
                  }},
        BadRecord{"ClusterNumberNegative",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.servers[0].clusterNumber = -3;
                  }},
        BadRecord{"ClusterNumberAboveLimit",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.servers[0].clusterNumber = VQ_AGENTAPI_MAX_CLUSTERS + 1;
                  }},
        BadRecord{"ClusterNumberLowBitsZero",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // 4294967296 has 32 zero low bits, so code that cut it to 32 bits would see
                      // cluster 0. The full 64-bit value has to be judged.
                      r.servers[0].clusterNumber = int64_t(1) << 32;
                  }},
        BadRecord{"ClusterNumberLowBitsHuge",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // 2147483647 is the largest signed 32-bit number: it survives a cut to 32
                      // bits unchanged, but adding one to it in that width would overflow.
                      r.servers[0].clusterNumber = 0x7fffffff;
                  }},
        BadRecord{"NoServers", [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.servers.clear();
                  }},
        BadRecord{"TooManyServers",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.servers.assign(VQ_AGENTAPI_MAX_SERVERS + 1, r.servers[0]);
                  }},
        BadRecord{"TooManyOlderFormClusters",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      r.record.version = VQ_AGENTAPI_VERSION_TEXT_FILE;
                      // With a threshold other than 0 the older form makes one cluster per server,
                      // so one server more than the cluster limit asks for one cluster too many.
                      // With 0 they would all share a single cluster.
                      r.record.failOverThreshold = 1;
                      r.servers.assign(VQ_AGENTAPI_MAX_CLUSTERS + 1, r.servers[0]);
                  }},
        BadRecord{"EveryServerRefused",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // The only server is refused for its port, which leaves no cluster to build.
                      r.servers[0].port = 0;
                  }},
        BadRecord{"FailOverPercentOutOfRange",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short) {
                      // 4294967346 becomes 50 when cut to 32 bits, which would pass as a
                      // percentage; the check must see the whole number.
                      r.record.failOverThreshold = (int64_t(1) << 32) + 50;
                  }},
        BadRecord{"NoClusterComesUp",
                  [](VqAgentInitRecord& r, const VqTempDir&, unsigned short unused) {
                      // Nothing is wrong with the record itself. Init gets as far as connecting
                      // and fails because no server answers on that port.
                      r.servers[0].port = unused;
                  }}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

// The second half plants a stray pointer, so it shows that the handle is cleared even when there
// is no record to read.
TEST_F(AgentInitTest, NullArgumentsFail)
{
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    EXPECT_EQ(Vq_AgentApi_Init(record.Get(), nullptr), -1);
    m_handle = reinterpret_cast<Vq_AgentApi_Handle_s*>(&record);
    EXPECT_EQ(Vq_AgentApi_Init(nullptr, &m_handle), -1);
    EXPECT_EQ(m_handle, nullptr);
}

// A null address and the address of a null handle give the same code. Neither logs a message, but
// the call is still traced, and the last record carries the return value as text in field 8.
TEST_F(AgentInitTest, UnInitOfNoHandleReturnsMinusThree)
{
    VqTraceCapture capture;
    capture.TraceAll();
    EXPECT_EQ(Vq_AgentApi_UnInit(nullptr), -3);
    Vq_AgentApi_Handle_s* none = nullptr;
    EXPECT_EQ(Vq_AgentApi_UnInit(&none), -3);
    EXPECT_TRUE(capture.Messages().empty());
    const auto records = capture.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "Leave function Vq_AgentApi_UnInit");
    EXPECT_EQ(records.back().fields.at(8), "-3");
}

TEST_F(AgentInitTest, RefusedServersAreLoggedEachThenNoCluster)
{
    VqTraceCapture capture;
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    record.Add(VqAgentServer(Port(1)));
    // Each server is spoiled in its own way, the first by having no connections and the second by
    // its port. The first still has its real port, so its message can be told from the second's by
    // the arguments.
    record.servers[0].maxConnections = 0;
    record.servers[1].port = 0;
    EXPECT_EQ(Init(record), -1);
    const auto messages = capture.Messages();
    std::vector<unsigned> ids = MessageIds(capture);
    // One 0x400c004 for each refused server, in record order, and then the messages for the failed
    // start. The closing 0x3004004 is also what a regular UnInit logs.
    EXPECT_EQ(ids, (std::vector<unsigned>{0x400c004, 0x400c004, 0x400c001, 0x300c001, 0x3004004}));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].arguments,
              (std::vector<std::string>{"127.0.0.1", std::to_string(Port(0))}));
    EXPECT_EQ(messages[0].prologCode, 0x4000004u);
    EXPECT_EQ(messages[1].arguments, (std::vector<std::string>{"127.0.0.1", "0"}));
}

// One bad cluster number fails the whole record, although the first server is good. No 0x400c004
// comes first, because the server is not refused on its own: the sequence starts at 0x400c001.
TEST_F(AgentInitTest, BadClusterNumberIsTraced)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0), 1));
    record.Add(VqAgentServer(Port(1), 0));
    EXPECT_EQ(Init(record), -1);
    EXPECT_TRUE(HasRecord(capture, "Bad cluster sequence number specified"));
    std::vector<unsigned> ids = MessageIds(capture);
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], 0x400c001u);
    EXPECT_EQ(ids[1], 0x300c001u);
}

TEST_F(AgentInitTest, SucceedsAndLogsFinishMessages)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    // The whole list is compared, so a clean start must log this one message and nothing else.
    EXPECT_EQ(MessageIds(capture), (std::vector<unsigned>{0x3004003}));
    EXPECT_TRUE(HasRecord(capture, "Initializing clusters"));
    EXPECT_TRUE(HasRecord(capture, "Con Api initialized"));
    EXPECT_TRUE(m_handle->connectionApiStarted);
    EXPECT_EQ(m_handle->headerVersion, VQ_AGENTAPI_VERSION_CLUSTERS);
    EXPECT_EQ(Manager().dnsThread, 0u) << "no DNS refresh without an interval";
    EXPECT_NE(Manager().serviceThread, 0u);
    EXPECT_TRUE(g_bHeartBeatRunning);
    // Drops what Init logged, so that the checks below see the output of UnInit alone.
    vqerrlog_testing::ClearCaptured();
    ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    EXPECT_EQ(m_handle, nullptr);
    EXPECT_FALSE(g_bHeartBeatRunning);
    EXPECT_EQ(MessageIds(capture), (std::vector<unsigned>{0x3004004}));
    EXPECT_TRUE(HasRecord(capture, "Con Api released"));
    /* The start was given back: a start without a record is the first again. */
    int error = 0;
    EXPECT_FALSE(Vq_ConApi_Init(nullptr, nullptr, &error));
    EXPECT_EQ(error, -10);
}

/* The trace file is named once, before anything of the process writes to it. */
class AgentInitTraceFileTest : public AgentInitTest {
protected:
    // The directory is a member of the base fixture and exists as soon as the object does, so the
    // variable can be set ahead of the base SetUp, which brings up the servers. The last setenv
    // argument replaces a value inherited from the environment.
    void SetUp() override
    {
        m_path = m_dir.file("tli.log");
        ASSERT_EQ(setenv("VQ_TLI_LOG_FILE", m_path.c_str(), 1), 0);
        AgentInitTest::SetUp();
    }
    std::string m_path;
};

TEST_F(AgentInitTraceFileTest, FramesInitAndUnInit)
{
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    // The log's real name is the configured path followed by a dash and the process id.
    const std::string text = VqTempDir::read(m_path + "-" + std::to_string(getpid()));
    const size_t start = text.find("] Starting initialization");
    // Searched for in the file letter by letter, so the spelling here has to stay equal to the
    // logged text.
    const size_t finish = text.find("] Finished uninitializating");
    EXPECT_NE(start, std::string::npos) << text;
    EXPECT_NE(finish, std::string::npos) << text;
    EXPECT_LT(start, finish);
    EXPECT_NE(text.find("[VqAgentInit.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("[VqAgentUnInit.cpp:"), std::string::npos) << text;
}

TEST_F(AgentInitTest, FirstClusterDownStartsOnTheSecond)
{
    VqTraceCapture capture;
    VqAgentInitRecord record;
    record.Add(VqAgentServer(UnusedLoopbackPort(), 1));
    record.Add(VqAgentServer(Port(0), 2));
    ASSERT_EQ(Init(record), 0);
    // Cluster numbers in the record count from 1 and the manager's indexes from 0: number 2, the
    // one that answers, is index 1.
    ASSERT_EQ(Manager().clusterCount, 2);
    EXPECT_EQ(Manager().currentCluster, 1);
    EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::INACTIVE);
    EXPECT_EQ(Manager().clusters[1].GetState(), CVqCluster::ACTIVE);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    /* Start-up makes a cluster current without a previous one: no fail-over message. */
    EXPECT_EQ(MessageIds(capture), (std::vector<unsigned>{0x3004003}));
}

// Numbers 2 and 3 make three clusters, as the highest number sets the count. Index 0 has no
// servers and is FAILED, whereas a cluster whose server merely does not answer is INACTIVE, as in
// the test before. Start-up passes over it to index 1.
TEST_F(AgentInitTest, NumberedGapLeavesAnEmptyFailedCluster)
{
    VqTraceCapture capture;
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0), 2));
    record.Add(VqAgentServer(Port(1), 3));
    ASSERT_EQ(Init(record), 0);
    ASSERT_EQ(Manager().clusterCount, 3);
    EXPECT_TRUE(Manager().clusters[0].m_Servers.empty());
    EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::FAILED);
    EXPECT_EQ(Manager().currentCluster, 1);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, 0x400c002u);
    // The argument is the index of the empty cluster, counted from 0, not its number in the
    // record.
    EXPECT_EQ(messages[0].arguments, (std::vector<std::string>{"0"}));
    EXPECT_EQ(messages[1].id, 0x3004003u);
}

TEST_F(AgentInitTest, OlderFormBuildsOneClusterOrOnePerServer)
{
    // Both passes use the same three servers: one that is down, one reachable through its second
    // port, and one plain. Threshold 0 puts them into one cluster at index 0. Threshold 5 gives
    // each its own, so index 0 stays INACTIVE and index 1 becomes current.
    for (int64_t threshold : {0, 5}) {
        SCOPED_TRACE(threshold);
        VqAgentInitRecord record(VQ_AGENTAPI_VERSION_TEXT_FILE);
        record.record.failOverThreshold = threshold;
        // Cluster number 0 is fine here, because the older form does not group servers by number;
        // in the newer form it fails the record.
        record.Add(VqAgentServer(UnusedLoopbackPort(), 0));
        record.Add(VqAgentServer(0, 0));
        record.servers[1].port2 = Port(0); /* the first non-zero port counts */
        record.Add(VqAgentServer(Port(1), 0));
        ASSERT_EQ(Init(record), 0);
        if (threshold == 0) {
            ASSERT_EQ(Manager().clusterCount, 1);
            EXPECT_EQ(Manager().clusters[0].m_Servers.size(), 3u);
            EXPECT_EQ(Manager().currentCluster, 0);
        } else {
            ASSERT_EQ(Manager().clusterCount, 3);
            EXPECT_EQ(Manager().clusters[0].GetState(), CVqCluster::INACTIVE);
            EXPECT_EQ(Manager().currentCluster, 1) << "the first cluster that comes up";
        }
        EXPECT_EQ(VqSendRequest(m_handle), 0);
        // The handle is released within the loop, since the next pass stores a new one in the same
        // slot.
        ASSERT_EQ(Vq_AgentApi_UnInit(&m_handle), 0);
    }
}

TEST_F(AgentInitTest, ServerHostsLoseTheirBrackets)
{
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0), 1, "[127.0.0.1]"));
    record.Add(VqAgentServer(Port(1), 2, "[]"));
    record.Add(VqAgentServer(Port(1), 3, "[::1"));
    ASSERT_EQ(Init(record), 0);
    EXPECT_STREQ(Manager().config.servers[0].host, "127.0.0.1");
    EXPECT_STREQ(Manager().config.servers[1].host, "");
    EXPECT_STREQ(Manager().config.servers[2].host, "[::1");
    EXPECT_EQ(Manager().config.servers[0].reserved1, 0);
    EXPECT_EQ(Manager().currentCluster, 0);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
}

TEST_F(AgentInitTest, AgentNameIsTrimmedAndFullSecretCutTo255)
{
    const std::string longSecret(255, 'k');
    CVqTestSecretTable& secrets = Server(0).Secrets();
    // The server knows the trimmed name and the 255-byte secret, so the request at the end
    // succeeds only if the handle uses exactly these.
    ASSERT_TRUE(secrets.Set("blankagent", longSecret, "", 1700000000));
    VqAgentInitRecord record(VQ_AGENTAPI_VERSION_CLUSTERS, "", "  blankagent  ");
    // 255 letters and the X fill the 256-byte field completely. The last byte has to give way to a
    // terminator, which leaves the 255 letters.
    record.SetSecret(longSecret + "X"); /* all 256 bytes, no terminator */
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    EXPECT_STREQ(Manager().config.agentName, "blankagent");
    EXPECT_EQ(UnmaskedSecret(Manager()), longSecret);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
}

TEST_F(AgentInitTest, LowerCaseHostFileTagIsAPlainSecret)
{
    const std::string path = WriteHostFile(m_dir, "sharedsecret=\"other\"");
    // The server's secret is the literal text, tag and path included, while the file holds a
    // different one. Init can therefore succeed only if the file is not consulted. The RC2 tag, by
    // contrast, is accepted in lower case.
    ASSERT_TRUE(Server(0).Secrets().Set(kVqFixtureAgent, "{hf}" + path, "", 1700000000));
    VqAgentInitRecord record;
    record.SetSecret("{hf}" + path);
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    EXPECT_EQ(Manager().configFile, nullptr);
    EXPECT_EQ(UnmaskedSecret(Manager()), "{hf}" + path);
}

TEST_F(AgentInitTest, RotatedSecretIsWrittenBackToTheHostFile)
{
    VqTraceCapture capture;
    const std::string path = WriteHostFile(
        m_dir, "sharedsecret=\"" + StoreRC2(kVqFixtureSecret) + "\"");
    // The server has moved on to a new secret with a newer time but still accepts the old one as
    // its previous secret. The handle starts with the old one from the file, which is what
    // handshakesWithPrevious counts below.
    ASSERT_TRUE(
        Server(0).Secrets().Set(kVqFixtureAgent, "rotated-secret", kVqFixtureSecret, 1800000000));
    VqAgentInitRecord record;
    record.SetSecret("{HF}" + path);
    record.Add(VqAgentServer(Port(0)));
    ASSERT_EQ(Init(record), 0);
    EXPECT_EQ(VqSendRequest(m_handle), 0);
    EXPECT_GE(Server(0).Counters().handshakesWithPrevious, 1);

    /* The service thread writes the new secret within a tick or two, then
       logs that it did. */
    auto written = [&] {
        const auto ids = MessageIds(capture);
        return std::find(ids.begin(), ids.end(), 0x400400au) != ids.end();
    };
    // Polls for at most about 10 seconds, 200 rounds of 50 ms, and stops as soon as the message is
    // there.
    for (int i = 0; i < 200 && !written(); ++i)
        usleep(50 * 1000);
    ASSERT_TRUE(written());
    // Read only after the message has been seen, so the check does not race with the service
    // thread's write.
    const std::string stored = VqTempDir::read(path);
    EXPECT_NE(stored.find("sharedsecrettime=\"1800000000\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find("rotated-secret"), std::string::npos) << "never in the clear";
    // The unrelated line must survive: renewing the secret may not drop the host's other settings.
    EXPECT_NE(stored.find("hostname=\"agenthost\""), std::string::npos);

    /* A second handle reads the renewed secret from the file and uses it. */
    ASSERT_TRUE(Server(0).Secrets().Set(kVqFixtureAgent, "rotated-secret", "", 1800000000));
    // The table entry no longer lists the old secret, so this handle can shake hands only with
    // what was written to the file. TearDown knows just m_handle, so this one is released by hand.
    Vq_AgentApi_Handle_s* second = nullptr;
    ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &second), 0);
    EXPECT_EQ(VqSendRequest(second), 0);
    EXPECT_EQ(Vq_AgentApi_UnInit(&second), 0);
}

} // namespace
