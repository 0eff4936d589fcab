// The bootstrap reader over real host configuration files. Every test runs
// in its own process, so the FIPS mode and the process's own host
// configuration object name start unset.
#include <sys/stat.h>

#include "ConfigReaderTesting.h"
#include "VqConfigFileManager.h"
#include "VqFips140Mode.h"
#include "VqPolicyServerFixture.h"
#include "VqTraceCapture.h"

namespace {

// Writes host configuration files into temporary directories, reads them with
// Vq_AgentApi_GetBootStrapConfig and checks the three places its results go to: the record, the
// caller's object name buffer and state kept for the process. That last part, seen through
// IsMyHCO, GetEnableDynHCO and the FIPS mode, outlives a single read, so the order of reads within
// a test matters. Records start out filled with 0x5a, so a field the reader did not write does not
// pass for zero. Malformed files run through one parameterised test, and the last test connects a
// handle with a record that was read.
std::string HfReference(const std::string& path)
{
    // The path is taken from the configuration file manager and not from the argument, so the text
    // matches the form the manager keeps.
    return "{HF}" + std::string(getConfigFileManager(path.c_str())->GetPathname());
}

/* A directory below base whose path is exactly length characters long. */
std::string DeepDirectory(const std::string& base, size_t length)
{
    std::string path = base;
    // From a base of 20 characters to 1010, four rounds add a slash and 200 letters each, reaching
    // 824, and a fifth adds a slash and 185. The length must exceed the base by at least two; a
    // base already long enough is returned as it is.
    while (path.size() < length) {
        size_t room = length - path.size() - 1;
        // Keeps a folder name below the usual limit of 255 characters for one path component.
        if (room > 200)
            room = 200;
        /* Never leave a single character: "/" alone names no folder. */
        if (length - path.size() - 1 - room == 1)
            --room;
        path += "/" + std::string(room, 'd');
        ::mkdir(path.c_str(), 0700);
    }
    return path;
}

TEST(BootStrapConfig, ReadsEveryKeyOfTheFile)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "VqHost.conf",
                                           "# bootstrap\n"
                                           "hostconfigobject=\"HostObject\"\n"
                                           "hostname=\"agent-one\"\n"
                                           "sharedsecret=\"not-used-behind-the-reference\"\n"
                                           "\n"
                                           "policyserver=\"hostA\"\n"
                                           "policyserver=\"hostB,1001,1002,1003\"\n"
                                           "policyserver=\"hostC,,2002\"\n"
                                           "requesttimeout=\"30\"\n"
                                           "pkcs11library=\"/lib/none.so\"\n"
                                           "enabledynamichco=\"YES\"\n"
                                           "somethingelse=\"ignored\"\n");
    ReadRecord record;
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    // Each policyserver line becomes a cluster of its own, numbered from 1 in file order. The
    // request timeout reaches all three servers although its line comes after theirs, and the
    // unknown key at the end is passed over.
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), 0);

    EXPECT_EQ(record->version, VQ_AGENTAPI_VERSION_BOOTSTRAP);
    EXPECT_EQ(record->failOverThreshold, 1);
    EXPECT_STREQ(record->agentName, "agent-one");
    // The secret written in the file does not reach the record, which holds a reference to the
    // file instead.
    EXPECT_EQ(std::string(record->sharedSecret), HfReference(path));
    EXPECT_FALSE(record->roundRobin);
    EXPECT_EQ(record->dnsLookupInterval, 0);
    EXPECT_STREQ(hco, "HostObject");
    /* p1 goes to port3 and p3 to port; missing ports take their defaults. */
    ExpectServers(record.init, {{"hostA", 44443, 44442, 44441, 1, 1, 1, 1, 30},
                                {"hostB", 1003, 1002, 1001, 2, 1, 1, 1, 30},
                                {"hostC", 44443, 2002, 44441, 3, 1, 1, 1, 30}});

    // Case is ignored, but the whole name has to match: one more character at the end makes it
    // another object.
    EXPECT_TRUE(IsMyHCO("hostobject"));
    EXPECT_FALSE(IsMyHCO("HostObject2"));
    EXPECT_FALSE(IsMyHCO(nullptr));
    EXPECT_TRUE(GetEnableDynHCO());
    /* The reader settled the FIPS mode for the toolkit provider. */
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_COMPAT);
}

TEST(BootStrapConfig, HostAloneGetsTheDefaults)
{
    VqTempDir dir;
    const std::string path =
        WriteTextFile(dir, "VqHost.conf", "hostname=\"h\"\npolicyserver=\"hostA\"\n");
    ReadRecord record;
    // Filled beforehand to show that the reader does not clear the buffer when the file has no
    // hostconfigobject line.
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "kept";
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), 0);
    ExpectServers(record.init, {{"hostA", 44443, 44442, 44441, 1, 1, 1, 1, 120}});
    /* The file names no object: what the caller had put there stays. */
    EXPECT_STREQ(hco, "kept");
    // The process takes its object name from the buffer after the read, so the caller's text
    // counts as the name.
    EXPECT_TRUE(IsMyHCO("KEPT"));
    EXPECT_FALSE(GetEnableDynHCO());
}

TEST(BootStrapConfig, FipsModeIsTakenOnlyWhileUnset)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "VqHost.conf",
                                           "hostname=\"h\"\npolicyserver=\"hostA\"\n"
                                           "fipsmode=\"MIGRATE\"\n");
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    {
        ReadRecord record;
        ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), 0);
        // The version tells whether this read set the FIPS mode; a read that did not gives the
        // bootstrap version, as below.
        EXPECT_EQ(record->version, VQ_AGENTAPI_VERSION_CLUSTERS_FIPS);
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE);
    }
    ReadRecord again;
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(again.get(), hco, path.c_str()), 0);
    // The same file gives a lower version the second time, because the mode was settled by the
    // first read and its fipsmode line no longer has an effect.
    EXPECT_EQ(again->version, VQ_AGENTAPI_VERSION_BOOTSTRAP);
}

TEST(BootStrapConfig, FipsModeThatCannotBeSetIsTraced)
{
    VqTraceCapture capture;
    // Tracing has to be on before the read, or the message looked for below would not be recorded.
    vqerrlog_testing::EnableTracing(true);
    capture.TraceComponent(0x03010000);
    /* Once the toolkit is committed ONLY can no longer be entered. */
    CVqFips140Mode::committedCryptoLib();
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "VqHost.conf",
                                           "hostname=\"h\"\npolicyserver=\"hostA\"\n"
                                           "fipsmode=\"ONLY\"\n");
    ReadRecord record;
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    // A mode that cannot be set does not fail the read: the servers and names are still usable,
    // and the trace is the sign of it.
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), 0);
    EXPECT_EQ(record->version, VQ_AGENTAPI_VERSION_BOOTSTRAP);
    EXPECT_NE(CVqFips140Mode::c_fips140Mode, FIPS140_ONLY);
    bool traced = false;
    // Looks through all records, since the reader may trace other messages before or after this
    // one.
    for (const auto& r : capture.Records())
        traced = traced || (r.name == "Vq_AgentApi_GetBootStrapConfig" &&
                            r.message == "Set Mode = FIPS140_ONLY failed");
    EXPECT_TRUE(traced);
}

TEST(BootStrapConfig, IncompleteFileFailsButRecordsTheObjectName)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(dir, "VqHost.conf",
                                           "hostconfigobject=\"Other\"\n"
                                           "policyserver=\"hostA\"\n");
    ReadRecord record;
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    // The hostname line is missing, which fails the read, but the object name in front of it has
    // already been noted.
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
    EXPECT_EQ(record->serverCount, 0);
    EXPECT_TRUE(IsMyHCO("other"));

    // The opposite gap, an agent name without a server. The record can be used again because the
    // failed read left no server array in it.
    const std::string noServer = WriteTextFile(dir, "NoServer.conf", "hostname=\"h\"\n");
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, noServer.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
}

TEST(BootStrapConfig, RefusesMissingFilesAndArguments)
{
    VqTempDir dir;
    // A readable file, so the two calls with a null record or buffer can fail for no other reason.
    const std::string good =
        WriteTextFile(dir, "VqHost.conf", "hostname=\"h\"\npolicyserver=\"hostA\"\n");
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    ReadRecord record;
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, nullptr), -1);
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, ""), -1);
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, dir.file("absent").c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(nullptr, hco, good.c_str()), -1);
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), nullptr, good.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
}

TEST(BootStrapConfig, RefusesAFifoWithoutWaitingForAWriter)
{
    VqTempDir dir;
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. The
    // helper also sets an alarm that ends the process if the reader hangs.
    const std::string fifo = MakeFifoInstead(dir, "VqHost.conf");
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    ReadRecord record;
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, fifo.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
}

TEST(BootStrapConfig, PathTooLongIsNeverCutShort)
{
    VqTempDir dir;
    /* A valid file whose path is the first 1023 characters of a longer one. */
    const std::string folder = DeepDirectory(dir.path(), 1010);
    // With a folder of 1010 characters this adds a slash and 12 letters, 1010 + 1 + 12 = 1023.
    const std::string prefix = folder + "/" + std::string(1023 - folder.size() - 1, 'f');
    ASSERT_EQ(prefix.size(), 1023u);
    { std::ofstream(prefix) << "hostname=\"h\"\npolicyserver=\"hostA\"\n"; }
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    ReadRecord record;
    // A reader that cut the path to 1023 characters would open the valid file written above and
    // return 0, so -1 shows that the whole path was judged.
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, (prefix + "x").c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
    /* The prefix itself is readable, but too long to reference: the secret
       then comes from the file as written. */
    { std::ofstream(prefix, std::ios::app) << "sharedsecret=\"plain\"\n"; }
    // The reference would need the four characters of {HF} on top of the 1023 of the path.
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, prefix.c_str()), 0);
    EXPECT_STREQ(record->sharedSecret, "plain");
}

// Holds plain pointers and owns no text, so the strings behind them must outlive the test run.
struct MalformedCase {
    const char* name;
    const char* line;
};

// The test framework finds this by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class BootStrapMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Each case adds one bad line to a file that is complete without it, so the failure comes from
// that line. Servers read before it must be dropped again, leaving a null array and a count of 0.
TEST_P(BootStrapMalformed, FailsWithoutServers)
{
    VqTempDir dir;
    const std::string path = WriteTextFile(
        dir, "VqHost.conf",
        std::string("hostname=\"h\"\npolicyserver=\"hostA\"\n") + GetParam().line + "\n");
    ReadRecord record;
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    EXPECT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), -1);
    EXPECT_EQ(record->servers, nullptr);
    EXPECT_EQ(record->serverCount, 0);
}

// Objects at this level are initialised in the order written, so this text must come before the
// three lines built from it. They are named constants because the cases below keep their c_str
// pointers.
const std::string kLongText(300, 'n');
const std::string kLongHost = "hostname=\"" + kLongText + "\"";
const std::string kLongObject = "hostconfigobject=\"" + kLongText + "\"";
const std::string kLongServer = "policyserver=\"" + kLongText + "\"";

// The last argument turns the case name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootStrapMalformed,
    ::testing::Values(MalformedCase{"PortNotANumber", "policyserver=\"hostB,abc\""},
                      MalformedCase{"PortOutOfRange", "policyserver=\"hostB,1,2,70000\""},
                      MalformedCase{"NegativePort", "policyserver=\"hostB,-1\""},
                      MalformedCase{"FourPorts", "policyserver=\"hostB,1,2,3,4\""},
                      MalformedCase{"EmptyHost", "policyserver=\",1,2,3\""},
                      MalformedCase{"HostTooLong", kLongServer.c_str()},
                      MalformedCase{"AgentNameTooLong", kLongHost.c_str()},
                      MalformedCase{"ObjectNameTooLong", kLongObject.c_str()},
                      MalformedCase{"TimeoutNotANumber", "requesttimeout=\"soon\""},
                      MalformedCase{"NameOnly", "=\"\""}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

class BootStrapHandle : public VqPolicyServerTest {};

TEST_F(BootStrapHandle, RecordBringsUpAHandle)
{
    VqTempDir dir;
    // The third port of a policyserver line is the one that ends up in port, so the two in front
    // are fillers that bring the server's real port into that place.
    const std::string path = WriteTextFile(
        dir, "VqHost.conf",
        std::string("hostname=\"") + kVqFixtureAgent + "\"\n" + "sharedsecret=\"" +
            kVqFixtureSecret + "\"\n" + "policyserver=\"127.0.0.1,1,1," +
            std::to_string(Port()) + "\"\n");
    ReadRecord record;
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    ASSERT_EQ(Vq_AgentApi_GetBootStrapConfig(record.get(), hco, path.c_str()), 0);
    // The record refers to the file for its secret, so the directory, declared first and destroyed
    // last, has to exist until the handle is up.
    ExpectHandleComesUp(record.init);
}

} // namespace
