// The agent-instance report (request 7, management command "4") against
// the test policy server: the exact request, the agent-ID file, the
// server's interval and the heartbeat's re-sends.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VqHeartbeat.h"
#include "VqRequestTesting.h"
#include "VqTestModelHandlers.h"
#include "VqTempDir.h"
#include "VqTraceCapture.h"
#include "vqi18n_testing.h"

namespace {

// Clearing the entry first and copying at most one byte less than the field keeps the last byte
// zero, so a value that is too long is cut but still terminated.
Vq_AgentApi_AgentDiscovery_s Entry(const char* name, const std::string& value)
{
    Vq_AgentApi_AgentDiscovery_s e;
    memset(&e, 0, sizeof e);
    strncpy(e.name, name, sizeof e.name - 1);
    strncpy(e.value, value.c_str(), sizeof e.value - 1);
    return e;
}

// Gives the node name, or the system name and release joined by one blank, as the report is
// expected to send them. Reading them at run time keeps the expected request right on any host.
std::string Uname(bool node)
{
    utsname names;
    uname(&names);
    return node ? names.nodename : std::string(names.sysname) + " " + names.release;
}

class AgentInstance : public VqRequestTest {
protected:
    void SetUp() override
    {
        // The host answers are in place before the base fixture sets itself up, and TearDown
        // undoes the two in reverse order, so the base never runs without them.
        vqi18n_testing::SetHostLookup("reporthost", {"10.0.0.2", "10.0.0.10"});
        VqRequestTest::SetUp();
    }
    void TearDown() override
    {
        VqRequestTest::TearDown();
        vqi18n_testing::ResetHostLookup();
    }

    CVqTestAgentServices& Services() { return Server().Policy().Model().Services(); }

    int Report(std::vector<Vq_AgentApi_AgentDiscovery_s> entries)
    {
        // For an empty list data() may be null, so the call with no entries passes a count of 0
        // along with a pointer that must not be read.
        return Vq_AgentApi_SetAgentInstanceInfo(Handle(), entries.data(),
                                                static_cast<int>(entries.size()));
    }

    VqTempDir dir;
};

} // namespace

TEST_F(AgentInstance, ReportCarriesEveryTextInOrder)
{
    const std::string idFile = dir.file("agent.id");
    {
        FILE* f = fopen(idFile.c_str(), "w");
        fputs("# agent identity\nGUID=\"0123-guid\"\n", f);
        fclose(f);
    }
    // The interval has to be set before the report, because the handle takes it from the server's
    // answer to that request.
    Services().SetHeartbeatHours("3");
    // Names are matched one by one: an unknown name such as IGNORED leaves no trace in the
    // request, and of two entries with the same name the later one counts.
    EXPECT_EQ(Report({Entry("AGENTPRODUCTTYPE", "webagent"), Entry("AGENTPRODUCTVERSION", "12.5"),
                      Entry("AGENTPRODUCTSUBTYPE", "apache"), Entry("AGENTIDFILE", idFile),
                      Entry("ACONAME", "aco-1"), Entry("HCONAME", "hco-1"),
                      Entry("FIPSMODE", "MIGRATE"), Entry("IGNORED", "x"),
                      Entry("AGENTPRODUCTTYPE", "later-wins")}),
              1);
    // Compares the whole request byte by byte, so the order of attributes matters as well as their
    // values. Some of them have no entry behind them: the node name, address list and system text
    // are looked up, and profiling goes out as FALSE.
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_MANAGEMENT, {{VQ_ATTR_AGENT_GUID, "0123-guid"},
                                                  {VQ_ATTR_PRODUCT_TYPE, "later-wins"},
                                                  {VQ_ATTR_PRODUCT_VERSION, "12.5"},
                                                  {VQ_ATTR_PRODUCT_SUBTYPE, "apache"},
                                                  {VQ_ATTR_AGENT_ID_FILE, idFile},
                                                  {VQ_ATTR_ACO_NAME, "aco-1"},
                                                  {VQ_ATTR_HCO_NAME, "hco-1"},
                                                  {VQ_ATTR_NODE_NAME, Uname(true)},
                                                  {VQ_ATTR_ADDRESS_LIST, "10.0.0.10, 10.0.0.2"},
                                                  {VQ_ATTR_OS_TEXT, Uname(false)},
                                                  {VQ_ATTR_FIPS_MODE, "MIGRATE"},
                                                  {VQ_ATTR_PROFILING, "FALSE"},
                                                  {VQ_ATTR_MANAGEMENT_COMMAND, "4"}}));
    EXPECT_EQ(Handle()->heartbeatHours, 3);
    VqTestAgentInstance instance;
    ASSERT_TRUE(Services().FindInstance("0123-guid", instance));
    EXPECT_EQ(instance.texts[VQ_ATTR_HCO_NAME], "hco-1");
    EXPECT_EQ(VqTempDir::read(idFile), "# agent identity\nGUID=\"0123-guid\"\n") << "left alone";
}

TEST_F(AgentInstance, ANewGuidIsWrittenAndKeptAndASecondCallResetsTheTexts)
{
    const std::string idFile = dir.file("agent.id");
    EXPECT_EQ(Report({Entry("AGENTIDFILE", idFile), Entry("AGENTPRODUCTTYPE", "t")}), 1);
    // Copied out of the handle, because the second report below works on the same handle and the
    // GUID has to be compared across both.
    const std::string guid = Handle()->guid;
    EXPECT_EQ(VqTempDir::read(idFile), "GUID=" + guid);
    EXPECT_NE(guid, "guid not set");

    // No AGENTIDFILE entry: the path and the GUID stay, the texts reset.
    EXPECT_EQ(Report({}), 1);
    const std::vector<VqTestRequest> requests = Requests();
    // The list may hold more than the two reports, so the test asks for at least two and looks at
    // the last one.
    ASSERT_GE(requests.size(), 2u);
    const VqTestRequest& second = requests.back();
    EXPECT_EQ(VqTestRequestText(second, VQ_ATTR_AGENT_GUID), guid);
    EXPECT_EQ(VqTestRequestText(second, VQ_ATTR_AGENT_ID_FILE), idFile);
    // Texts given in an earlier call do not carry over: the product type falls back to "unknown"
    // and the FIPS mode to "COMPAT", although the GUID and the path persist.
    EXPECT_EQ(VqTestRequestText(second, VQ_ATTR_PRODUCT_TYPE), "unknown");
    EXPECT_EQ(VqTestRequestText(second, VQ_ATTR_FIPS_MODE), "COMPAT");
}

TEST_F(AgentInstance, ThePlaceholderGoesOutButNeverIntoTheFile)
{
    // No file: the report says "guid not set".
    EXPECT_EQ(Report({}), 1);
    EXPECT_EQ(VqTestRequestText(Requests().back(), VQ_ATTR_AGENT_GUID), "guid not set");
    // Unwritable: traced, the report still goes, still the placeholder.
    VqTraceCapture trace;
    // Tracing has to be on before the report, since the failed write is seen through its message
    // and not through the result, which stays 1.
    trace.TraceAll();
    // The directory is missing, so the file can be neither read nor created.
    const std::string blocked = dir.file("missing/agent.id");
    EXPECT_EQ(Report({Entry("AGENTIDFILE", blocked)}), 1);
    const std::vector<std::string> messages = trace.RecordMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Writing GUID in configuration file failed"),
              messages.end());
    EXPECT_EQ(VqTestRequestText(Requests().back(), VQ_ATTR_AGENT_GUID), "guid not set");
    // Writable at last: a real GUID is made and written, not the placeholder.
    const std::string idFile = dir.file("agent.id");
    EXPECT_EQ(Report({Entry("AGENTIDFILE", idFile)}), 1);
    const std::string written = VqTempDir::read(idFile);
    // The file must agree with the handle, so the GUID that was made is the one that later reports
    // carry.
    EXPECT_EQ(written, std::string("GUID=") + Handle()->guid);
    EXPECT_EQ(written.find("guid not set"), std::string::npos);
}

TEST_F(AgentInstance, TheWholePathNamesTheFileAndTheReportCarries128)
{
    std::string path = dir.path() + "/";
    // Pads the file name so that the full path has exactly 200 characters; a directory path of 20
    // and its slash, for example, leave 179. The directory has to be shorter than 200, or the
    // unsigned subtraction would wrap.
    path += std::string(200 - path.size(), 'd');
    ASSERT_EQ(path.size(), 200u);
    EXPECT_EQ(Report({Entry("AGENTIDFILE", path)}), 1);
    EXPECT_EQ(VqTempDir::read(path).rfind("GUID=", 0), 0u) << "the file of the whole path";
    // Had the path been cut to 128 characters before the file was opened, a file would now exist
    // under the shorter name. The cut applies to the text in the report alone.
    EXPECT_EQ(VqTempDir::read(path.substr(0, 128)), "") << "no file under the cut path";
    EXPECT_EQ(VqTestRequestText(Requests().back(), VQ_ATTR_AGENT_ID_FILE), path.substr(0, 128));
}

TEST_F(AgentInstance, TheServersHoursAsTheyAreRead)
{
    // Text without a number counts as 0 and negative values are kept. Of the 19 digits in the last
    // row the first 15 are used, giving 123456789012345.
    struct Case {
        const char* text;
        int64_t hours;
    } cases[] = {{"12", 12}, {"0", 0}, {"-4", -4}, {"none", 0},
                 {"1234567890123456789", 123456789012345}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Services().SetHeartbeatHours(c.text);
        EXPECT_EQ(Report({}), 1);
        EXPECT_EQ(Handle()->heartbeatHours, c.hours);
    }
    // The replies set here take the place of the server's normal answer: a rejection makes the
    // call return 2 and code 5 makes it return -1. A null handle gives -3.
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_REJECT);
    EXPECT_EQ(Report({}), 2);
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_CODE_5);
    EXPECT_EQ(Report({}), -1);
    EXPECT_EQ(Vq_AgentApi_SetAgentInstanceInfo(nullptr, nullptr, 0), -3);
}

TEST_F(AgentInstance, TheHeartbeatRepeatsTheReportAtTheServersInterval)
{
    // Shortens the heartbeat's hour to one second, so the server's interval of "1" means a re-send
    // about every second. It is set before the report that brings the interval in.
    VqSetHeartbeatHourSeconds(1);
    Services().SetHeartbeatHours("1");
    const std::string idFile = dir.file("agent.id");
    EXPECT_EQ(Report({Entry("AGENTIDFILE", idFile)}), 1);
    const std::string guid = Handle()->guid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    VqTestAgentInstance instance;
    // Polls until three reports have arrived, which takes about two seconds at this interval. The
    // 10-second limit leaves room for a slow machine and ends the loop if the re-sends never come,
    // so that the check below fails and the test does not hang.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Services().FindInstance(guid, instance) && instance.reports >= 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(instance.reports, 3) << "the first report and two re-sends";
    // The instance holds the texts as the server recorded them, so the re-sends must have kept the
    // path from the first report.
    EXPECT_EQ(instance.texts[VQ_ATTR_AGENT_ID_FILE], idFile);
}
