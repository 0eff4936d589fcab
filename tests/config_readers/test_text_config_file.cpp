// The older text configuration file reader over real files.
#include <vector>

#include "ConfigReaderTesting.h"
#include "RC2CryptoProviderString.h"
#include "VqPolicyServerFixture.h"
#include "VqUniqueBits.h"

namespace {

// Holds two name lists, a default that is in neither of them, and one server, so that each way of
// choosing a name leads to a different answer.
const char kAgents[] = "# agents of this host\n"
                       "\n"
                       "agentname=\"a1, a2,a3\"\n"
                       "agentname=\"late\"\n"
                       "defaultagentname=\"x1\"\n"
                       "policyserver=\"hostA,1,2,3\"\n";

struct NameCase {
    const char* asked;
    int result;
    const char* agentName;
};

TEST(TextConfigFile, ChoosesTheAgentName)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "agent.conf", kAgents);
    const NameCase cases[] = {
        {"A2", 0, "a2"},    /* an item of the first list, ignoring case */
        {"a3", 0, "a3"},
        {"late", 0, "late"}, /* later lists count while nothing matched */
        {"x", -1, ""},       /* an unknown name is not the default */
        {"X1", 0, "x1"},    /* the default asked for by name */
        {nullptr, 0, "x1"}, /* nothing asked: the default */
        {"", 0, "x1"},
    };
    // A refused name must leave both the agent name and the server array empty, even though the
    // file itself is well formed and lists a server.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "(null)");
        ReadRecord record;
        EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), c.asked, path.c_str()), c.result);
        EXPECT_STREQ(record->agentName, c.agentName);
        EXPECT_EQ(record->servers == nullptr, c.result != 0);
    }
}

TEST(TextConfigFile, ReadsSettingsAndServers)
{
    VqTempDir dir;
    // The variations are deliberate: blanks around a line, a carriage return, a value without
    // quotes, a second server on one line, a key in mixed case, an unknown key and an empty value.
    // None of them makes the reader fail. Ports are stored in reverse order, so "hostA,1,2,3"
    // becomes 3, 2, 1, "hostB,7" becomes 0, 0, 7 and "hostC,,9" becomes 0, 9, 0.
    const std::string path = WriteTextFile(dir, "agent.conf",
                                           "  defaultagentname=\"web1\"  \r\n"
                                           "sharedsecret=\"QUJD\"\n"
                                           "policyserver=\"hostA,1,2,3\"\n"
                                           "policyserver=\"hostB,7\" \"hostC,,9\"\n"
                                           "policyserver=hostD\n"
                                           "#policyserver=\"commented\"\n"
                                           "EnableFailover=\"yes\"\n"
                                           "maxsocketsperport=\"6\"\n"
                                           "minsocketsperport=\"2\"\n"
                                           "newsocketstep=\"3\"\n"
                                           "requesttimeout=\"45\"\n"
                                           "unknown=\"x\"\n"
                                           "novalue=\"\"\n");
    ReadRecord record;
    ASSERT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, path.c_str()), 0);
    EXPECT_EQ(record->version, VQ_AGENTAPI_VERSION_TEXT_FILE);
    EXPECT_STREQ(record->agentName, "web1");
    /* The file keeps the RC2 string form without its tag. */
    EXPECT_STREQ(record->sharedSecret, "{RC2}QUJD");
    // Failover is stored as 1 here, where the host configuration parser stores 100 for the same
    // setting.
    EXPECT_EQ(record->failOverThreshold, 1);
    EXPECT_FALSE(record->roundRobin);
    /* Missing ports stay 0; every server is in cluster 0. */
    ExpectServers(record.init, {{"hostA", 3, 2, 1, 0, 2, 6, 3, 45},
                                {"hostB", 0, 0, 7, 0, 2, 6, 3, 45},
                                {"hostC", 0, 9, 0, 0, 2, 6, 3, 45},
                                {"hostD", 0, 0, 0, 0, 2, 6, 3, 45}});
}

TEST(TextConfigFile, RefusesMissingFilesAndNames)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "agent.conf", kAgents);
    // This file names an agent but no server, which is enough for the reader to refuse it.
    const std::string noServer = WriteTextFile(dir, "none.conf", "defaultagentname=\"x1\"\n");
    // The name is refused at 256 characters, the same length at which DefaultNameTooLong fails.
    const std::string longName(256, 'a');
    ReadRecord record;
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, nullptr), -1);
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, dir.file("absent").c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, noServer.c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), longName.c_str(), path.c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(nullptr, nullptr, path.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
    // The path is the well-formed file that the other call accepts in ChoosesTheAgentName, so the
    // refusal does not come from its content.
    EXPECT_EQ(Vq_AgentApi_GetISAPIConfig(record.get(), path.c_str()), -1);
}

TEST(TextConfigFile, RefusesAFifoWithoutWaitingForAWriter)
{
    VqTempDir dir;
    // A plain blocking open of a FIFO for reading waits until a writer appears. None ever does
    // here, so a reader that opened it that way would hang the test instead of failing it.
    const std::string fifo = MakeFifoInstead(dir, "agent.conf");
    ReadRecord record;
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, fifo.c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
}

struct MalformedCase {
    const char* name;
    std::string text;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextConfigMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(TextConfigMalformed, FailsWithoutServers)
{
    VqTempDir dir;
    // The case's text follows two lines that are sufficient by themselves, so a failure can come
    // only from that text. It also means hostA has been listed before the bad line, and the checks
    // below require that no server remains in the record.
    const std::string path = WriteTextFile(
        dir, "agent.conf", "defaultagentname=\"x1\"\npolicyserver=\"hostA\"\n" + GetParam().text);
    ReadRecord record;
    EXPECT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, path.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
    EXPECT_EQ(record->serverCount, 0);
}

// NulByte passes its length of 22 explicitly, because a std::string built from the bare literal
// would end at the zero byte and lose the closing quote. TwoExtraServers has three servers on one
// line, one more than ReadsSettingsAndServers shows to be accepted. The secret of 251 characters
// is one longer than the one accepted in LongestLineAndSecretFit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextConfigMalformed,
    ::testing::Values(
        MalformedCase{"UnclosedQuote", "sharedsecret=\"QUJD\n"},
        MalformedCase{"UnopenedQuote", "sharedsecret=QUJD\"\n"},
        MalformedCase{"LineTooLong", "# " + std::string(1100, 'c') + "\n"},
        MalformedCase{"NulByte", std::string("policyserver=\"hostB\0\"\n", 22)},
        MalformedCase{"PortNotANumber", "policyserver=\"hostB,x\"\n"},
        MalformedCase{"TooManyPorts", "policyserver=\"hostB,1,2,3,4\"\n"},
        MalformedCase{"TwoExtraServers", "policyserver=\"hostB\" \"hostC\" \"hostD\"\n"},
        MalformedCase{"ExtraServerUnclosed", "policyserver=\"hostB\" \"hostC\n"},
        MalformedCase{"SecretTooLong", "sharedsecret=\"" + std::string(251, 's') + "\"\n"},
        MalformedCase{"DefaultNameTooLong", "defaultagentname=\"" + std::string(256, 'n') + "\"\n"},
        MalformedCase{"TimeoutNotANumber", "requesttimeout=\"soon\"\n"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(TextConfigFile, LongestLineAndSecretFit)
{
    VqTempDir dir;
    // The mark and 1022 letters make a line of 1023 characters before the newline.
    const std::string comment = "#" + std::string(1022, 'c');
    // With the five characters of "{RC2}" put in front, 250 characters become 255 in the record. A
    // longer tag would lower the length the file may use.
    const std::string secret(250, 's');
    // The last line has no newline and must still be read, or there would be no server and the
    // call would fail.
    const std::string path = WriteTextFile(
        dir, "agent.conf",
        comment + "\ndefaultagentname=\"x1\"\nsharedsecret=\"" + secret + "\"\npolicyserver=hostA");
    ReadRecord record;
    ASSERT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), nullptr, path.c_str()), 0);
    EXPECT_EQ(std::string(record->sharedSecret), "{RC2}" + secret);
    // Settings missing from the file stay 0, whereas the host configuration parser fills in 2 and
    // 60.
    ExpectServers(record.init, {{"hostA", 0, 0, 0, 0, 0, 0, 0, 0}});
}

class TextConfigHandle : public VqPolicyServerTest {};

TEST_F(TextConfigHandle, RecordBringsUpAHandle)
{
    RC2LoadUniqueBits();
    CryptoProvider_Session_t key = {};
    CRC2CryptoProviderString::GetAgentValue(&key);
    CRC2CryptoProviderString cipher(key);
    const std::string secret = kVqFixtureSecret;
    // The buffer is sized from the plain length, and its content is later appended to the file
    // text as a C string, so the encrypted form has to be terminated within it.
    std::vector<char> stored(CRC2CryptoProviderString::GetLength(static_cast<int>(secret.size())));
    ASSERT_TRUE(cipher.Encrypt(secret.c_str(), stored.data(), static_cast<uint32_t>(secret.size())));

    VqTempDir dir;
    // The port is written last because the reader reverses the order: "0,0,port" puts it into the
    // first port field, the one that a cluster server's single port fills in the host
    // configuration test. The agent is the second item of its list, so it is asked for by name
    // below.
    const std::string path = WriteTextFile(
        dir, "agent.conf",
        std::string("agentname=\"other, ") + kVqFixtureAgent + "\"\n" + "sharedsecret=\"" +
            stored.data() + "\"\n" + "policyserver=\"127.0.0.1,0,0," + std::to_string(Port()) +
            "\"\n" + "maxsocketsperport=\"2\"\nminsocketsperport=\"1\"\nnewsocketstep=\"1\"\n" +
            "requesttimeout=\"5\"\n");
    ReadRecord record;
    ASSERT_EQ(Vq_AgentApi_GetNSAPIConfig(record.get(), kVqFixtureAgent, path.c_str()), 0);
    ExpectHandleComesUp(record.init);
}

} // namespace
