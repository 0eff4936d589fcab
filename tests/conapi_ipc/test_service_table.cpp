// The service table read from config/conapi.conf under the two roots, or
// the built-in services when no file loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "VqChannelInit.h"
#include "VqConApiTrace.h"
#include "VqConApiTraceCapture.h"
#include "VqIPCProvider.h"
#include "VqRawPeer.h"
#include "VqTempDir.h"

namespace {

const int kDefaultExpected = 524326; /* 512 KiB and the IPC header, twice */
// A size over the cap ends with the 19 header bytes added once, while sizes below it get them
// twice, 38 in all.
const int kCapWithHeader = 1049624576 + 19;
const char* const kNone = nullptr;

// One expected table entry. The sizes are in bytes as they stand in the finished configuration,
// headers included, not the KiB figures written in the file.
struct Service {
    const char* name;
    unsigned port;
    const char* host; /* null: none given */
    int expected;
    int max;
};

// The two file fields hold the text of a conapi.conf, not a path: psFile goes under DARV_PS_ROOT
// and waFile under DARV_WA_ROOT. The names in present and absent are looked up as they are
// written, so one service can be listed twice in different case.
struct TableCase {
    const char* title;
    const char* psFile; /* null: no file; "-": root unset */
    const char* waFile;
    std::vector<Service> present;
    std::vector<const char*> absent;
};

/* Sets a root variable to a fresh directory holding the given file, or
   unsets it. */
class Root {
public:
    Root(const char* variable, const char* file) : m_variable(variable)
    {
        // The null test has to come first, since a std::string must not be made from a null
        // pointer.
        if (file && std::string(file) == "-") {
            ::unsetenv(variable);
            // The variable is cleared even if the environment of the test run had set it.
            return;
        }
        ::mkdir(m_dir.file("config").c_str(), 0700);
        // With null the root and its config directory exist but hold no file, which is a different
        // case from an unset root. The unnamed stream closes at the end of its statement, so the
        // text is on disk before a table reads it.
        if (file)
            std::ofstream(m_dir.file("config/conapi.conf")) << file;
        ::setenv(variable, m_dir.path().c_str(), 1);
    }
    // Unsets the variable and does not bring back an earlier value, so tests that follow start
    // without this root.
    ~Root() { ::unsetenv(m_variable); }
    // A copy would unset the variable when it ended, while the first object still needs it.
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_variable;
    VqTempDir m_dir;
};

// What the table must hold when neither root supplies a file: no host, no maximum and the default
// expected size.
const std::vector<Service> kBuiltIns = {
    {"hosted service", 44447, kNone, kDefaultExpected, 0},
    {"affiliate service", 44448, kNone, kDefaultExpected, 0},
    {"monitoring agent", 44449, kNone, kDefaultExpected, 0},
    {"monitor", 44450, kNone, kDefaultExpected, 0},
};

// The ASSERT macros return from this function only. After a missing service the other entries of
// the case are not checked, but the caller goes on with the next case.
void CheckTable(const VqChannelInit& table, const TableCase& c)
{
    for (const Service& service : c.present) {
        SCOPED_TRACE(service.name);
        // The cast also gives null when the table returns null, so the check below covers a
        // missing service and one of the wrong type.
        const auto* conf =
            dynamic_cast<const vqipcpr::VqIPCProviderConf*>(table.getProviderConf(service.name));
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(table.getProviderId(service.name), 1);
        EXPECT_EQ(conf->port, service.port);
        if (service.host) {
            ASSERT_NE(conf->host, nullptr);
            EXPECT_STREQ(conf->host, service.host);
        } else {
            EXPECT_EQ(conf->host, nullptr);
        }
        EXPECT_EQ(conf->expectedPacketSize, service.expected);
        EXPECT_EQ(conf->maxPacketSize, service.max);
    }
    for (const char* name : c.absent) {
        EXPECT_EQ(table.getProviderConf(name), nullptr) << name;
        EXPECT_EQ(table.getProviderId(name), -1) << name;
    }
}

// Names match whole and without regard to case: "HOSTED Service" is found, "hosted" is not. ALL
// supplies sizes a service does not set but is no service itself: "own" keeps its 1 KiB maximum
// (1024 + 38 = 1062), while "inherits" gets 8 KiB (8192 + 38 = 8230). The first entry of a name
// wins, so "shared" keeps port 1 against 2 in the same file and 4 under the second root.
TEST(ServiceTable, FromConfigurationFiles)
{
    // Sizes are given in KiB and gain 38 bytes: alpha's 4 becomes 4096 + 38 = 4134 and its 2
    // becomes 2086. Negative values are not multiplied: beta's expected -5 becomes -5 - 38 = -43
    // and its maximum stays -3. Text that is no number leaves the defaults, as for gamma, and
    // values too large end at the cap, as for delta.
    const std::vector<TableCase> cases = {
        {"name and port only",
         "darv.conapi.service.hs.name = hosted service\n"
         "darv.conapi.service.hs.port = 44447\n",
         "-",
         {{"hosted service", 44447, kNone, kDefaultExpected, 0},
          {"HOSTED Service", 44447, kNone, kDefaultExpected, 0}},
         {"monitor", "hosted"}},
        {"sizes in KiB",
         "darv.conapi.service.a.name=alpha\ndarv.conapi.service.a.port=1000\n"
         "darv.conapi.service.a.maxpacketsize=2\ndarv.conapi.service.a.expectedpacketsize=4\n"
         "darv.conapi.service.b.name=beta\ndarv.conapi.service.b.port=1001\n"
         "darv.conapi.service.b.maxpacketsize=-3\ndarv.conapi.service.b.expectedpacketsize=-5\n"
         "darv.conapi.service.c.name=gamma\ndarv.conapi.service.c.port=1002\n"
         "darv.conapi.service.c.maxpacketsize=big\ndarv.conapi.service.c.expectedpacketsize=x\n"
         "darv.conapi.service.d.name=delta\ndarv.conapi.service.d.port=1003\n"
         "darv.conapi.service.d.maxpacketsize=99999999999\n"
         "darv.conapi.service.d.expectedpacketsize=3000000\n",
         "-",
         {{"alpha", 1000, kNone, 4 * 1024 + 38, 2086},
          {"beta", 1001, kNone, -43, -3},
          {"gamma", 1002, kNone, kDefaultExpected, 0},
          {"delta", 1003, kNone, kCapWithHeader, kCapWithHeader}},
         {}},
        {"ALL values and hosts",
         "darv.conapi.service.ALL.maxpacketsize=8\n"
         "darv.conapi.service.ALL.expectedpacketsize=16\n"
         "darv.conapi.service.ALL.name=all\ndarv.conapi.service.ALL.port=1\n"
         "darv.conapi.service.own.name=own\ndarv.conapi.service.own.port=2000\n"
         "darv.conapi.service.own.maxpacketsize=1\ndarv.conapi.service.own.host=10.1.2.3\n"
         "darv.conapi.service.inherits.name=inherits\ndarv.conapi.service.inherits.port=2001\n",
         "-",
         {{"own", 2000, "10.1.2.3", 16 * 1024 + 38, 1024 + 38},
          {"inherits", 2001, kNone, 16 * 1024 + 38, 8 * 1024 + 38}},
         {"all"}},
        {"bad ports and names",
         "darv.conapi.service.p0.name=zero\ndarv.conapi.service.p0.port=0\n"
         "darv.conapi.service.p1.name=negative\ndarv.conapi.service.p1.port=-1\n"
         "darv.conapi.service.p2.name=letters\ndarv.conapi.service.p2.port=abc\n"
         "darv.conapi.service.p3.name=trailing\ndarv.conapi.service.p3.port=12abc\n"
         "darv.conapi.service.p4.name=large\ndarv.conapi.service.p4.port=70000\n"
         "darv.conapi.service.p5.name=missing\n"
         "darv.conapi.service.p6.port=3000\n"
         "darv.conapi.service.ok.name=fine\ndarv.conapi.service.ok.port=65535\n"
         "darv.conapi.service.nodot=x\n"
         "darv.conapi.service."
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
         "kkkkkkk.name=long\n"
         "darv.conapi.service."
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
         "kkkkkkk.port=3001\n",
         "-",
         {{"fine", 65535, kNone, kDefaultExpected, 0}},
         {"zero", "negative", "letters", "trailing", "large", "missing", "long", "x"}},
        {"first entry of a name stays, in and across files",
         "darv.conapi.service.a1.name=shared\ndarv.conapi.service.a1.port=1\n"
         "darv.conapi.service.a2.name=SHARED\ndarv.conapi.service.a2.port=2\n"
         "darv.conapi.service.ps.name=ps only\ndarv.conapi.service.ps.port=3\n",
         "darv.conapi.service.x.name=shared\ndarv.conapi.service.x.port=4\n"
         "darv.conapi.service.wa.name=wa only\ndarv.conapi.service.wa.port=5\n",
         {{"shared", 1, kNone, kDefaultExpected, 0},
          {"ps only", 3, kNone, kDefaultExpected, 0},
          {"wa only", 5, kNone, kDefaultExpected, 0}},
         {"hosted service"}},
        {"the second root alone",
         "-",
         "darv.conapi.service.w.name=wa\ndarv.conapi.service.w.port=6\n",
         {{"wa", 6, kNone, kDefaultExpected, 0}},
         {"hosted service"}},
        {"a file without services sets up nothing",
         "unrelated = 1\n# darv.conapi.service.c.name = commented\n",
         "-",
         {},
         {"hosted service", "commented"}},
        {"no file under either root", nullptr, nullptr, kBuiltIns, {"other"}},
        {"no root at all", "-", "-", kBuiltIns, {"other"}},
    };
    // The built-in services appear only when no file loads. A file that loads but names no service
    // leaves the table empty, so "hosted service" is absent there. An entry without a name, or
    // without a port that is a whole number from 1 to 65535, is left out and the others stay.
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Both roots are set before the table is built, since it reads the variables and files in
        // its constructor. They are unset again at the end of each round, so no case sees the
        // roots of the one before.
        const Root ps("DARV_PS_ROOT", c.psFile);
        const Root wa("DARV_WA_ROOT", c.waFile);
        const VqChannelInit table(19);
        CheckTable(table, c);
        EXPECT_EQ(table.getProviderConf(nullptr), nullptr);
        EXPECT_EQ(table.getProviderId(nullptr), -1);
    }
}

TEST(ServiceTable, LookupDoesNotConnect)
{
    // A real listener stands at the configured port, so that a connection made by the table or by
    // the lookup would be noticed.
    VqRawListener listener;
    const std::string file = "darv.conapi.service.s.name=svc\ndarv.conapi.service.s.port=" +
                             std::to_string(listener.port()) + "\n";
    const Root ps("DARV_PS_ROOT", file.c_str());
    const Root wa("DARV_WA_ROOT", "-");
    const VqChannelInit table(19);
    ASSERT_NE(table.getProviderConf("svc"), nullptr);
    EXPECT_FALSE(listener.Pending(50));
}

TEST(ServiceTable, TracesWhatItReadsAndSkips)
{
    VqDarvRoot traceRoot("DARV_PS_ROOT");
    traceRoot.WriteTraceSettings("darv.enableConsoleLog=1\ndarv.conapi.ipc.logLevel=2\n");
    // Opening a stream does not create directories, so config must already exist under the root
    // here. The entry "good" has one unreadable value and "bad" lacks a port, which gives one
    // service that loads with a complaint and one that fails.
    std::ofstream(traceRoot.dir().file("config/conapi.conf"))
        << "darv.conapi.service.good.name=g\ndarv.conapi.service.good.port=1\n"
           "darv.conapi.service.good.maxpacketsize=lots\n"
           "darv.conapi.service.bad.name=b\n";
    ::unsetenv("DARV_WA_ROOT");
    const TR_Init_s callbacks = VqConApiTraceCapture::Callbacks();
    ASSERT_TRUE(TR_Init(&callbacks));
    // Drops what was traced while tracing was being set up, so that the checks see the table's
    // lines alone.
    VqConApiTraceCapture::Clear();
    {
        // Building the table is enough, as the files are read and the lines traced in its
        // constructor.
        const VqChannelInit table(19);
    }
    // Compares whole lines, prefix included, so a message with more or less text around it does
    // not count.
    const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines)
            if (line == "(IPCPR  ) > " + text)
                return true;
        return false;
    };
    const auto info = VqConApiTraceCapture::Info();
    const auto errors = VqConApiTraceCapture::Errors();
    EXPECT_TRUE(has(info, "Loading provider configurations from " + traceRoot.path() +
                              "/config/conapi.conf"));
    EXPECT_TRUE(has(info, "Init: DARV_WA_ROOT is undefined."));
    // An unreadable size does not cost the service its place: "good" counts as loaded here, and
    // its maxpacketsize is reported among the errors below.
    EXPECT_TRUE(has(info, "Configuration of good is loaded."));
    EXPECT_TRUE(has(errors, "Configuration of bad failed."));
    EXPECT_TRUE(
        has(errors, "could not understand value for darv.conapi.service.good.maxpacketsize."));

    ::unsetenv("DARV_PS_ROOT");
    // Both roots are unset by now, and the lines of the first table must not mix with those of the
    // second.
    VqConApiTraceCapture::Clear();
    {
        const VqChannelInit table(19);
    }
    // One missing root was only information above. With both missing it is an error, followed by
    // the notice that defaults are set up.
    EXPECT_TRUE(has(VqConApiTraceCapture::Errors(),
                    "Init: at least one of DARV_PS_ROOT or DARV_WA_ROOT has to be defined."));
    EXPECT_TRUE(has(VqConApiTraceCapture::Errors(),
                    "Init: failed to load configuration, setting up defaults."));
}

} // namespace
