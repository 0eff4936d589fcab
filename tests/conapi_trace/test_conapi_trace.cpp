/*
 * Drives the tracing functions through settings files and checks where each line ends up. A
 * VqDarvRoot supplies the root directory, WriteTraceSettings puts the settings there, Init passes
 * the capturing callbacks to TR_Init, and TR_Log then sends lines to those callbacks or to a trace
 * file. The tracing state outlives a single test, so each test applies its own settings before it
 * logs. Later tests cover trace files, missing settings and the order of the roots.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "VqConApiTrace.h"
#include "VqConApiTraceCapture.h"
#include "VqTempDir.h"

namespace {

using Lines = std::vector<std::string>;

// Removes both root variables before each test, so that a root set in the environment cannot
// supply settings, and empties the captured lines.
class ConApiTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("DARV_PS_ROOT");
        ::unsetenv("DARV_WA_ROOT");
        VqConApiTraceCapture::Clear();
    }
    bool Init()
    {
        const TR_Init_s callbacks = VqConApiTraceCapture::Callbacks();
        return TR_Init(&callbacks);
    }
};

// Counts the open descriptors of this process on Linux. The one that lists the directory may be
// counted too, so compare two results rather than rely on one.
size_t OpenDescriptors()
{
    return VqTempDir::entries("/proc/self/fd");
}

TEST_F(ConApiTrace, LevelsSetTheCategoryMasks)
{
    VqDarvRoot root;
    struct Case {
        const char* settings;
        int id;
        bool enabled;
    };
    // The top hex digit of an id picks the category and the low bits are tested against its mask:
    // 0x23000020 is category 2 with bit 0x20, which level 2 lets through and level 1 does not.
    // Levels 0 and 3 and a missing setting leave the category off.
    const Case cases[] = {
        {"darv.conapi.logLevel=1", 0x21000001, true},
        {"darv.conapi.logLevel=1", 0x22000002, true},
        {"darv.conapi.logLevel=1", 0x23000004, false},
        {"darv.conapi.logLevel=1", 0x23000020, false},
        {"darv.conapi.logLevel=2", 0x21000001, true},
        {"darv.conapi.logLevel=2", 0x23000020, true},
        {"darv.conapi.logLevel=3", 0x21000001, false},
        {"darv.conapi.logLevel=0", 0x21000001, false},
        {"", 0x21000001, false},
        {"darv.conapi.logLevel=2", 0x33000004, false}, /* another category */
        {"darv.conapi.logLevel=2", 0x20000000, false}, /* no bit */
        {"darv.conapi.tcpip.logLevel=1", 0x1000001, true},
        {"darv.conapi.ipc.logLevel=2", 0x13000020, true},
        {"darv.mon.monitoringApiLogLevel=1", 0x32000002, true},
        {"darv.mon.monitoringAgentProxyLogLevel=2", 0x43000004, true},
        {"darv.snmp.traps.logLevel=1", 0x51000001, true},
        {"darv.conapi.logLevel=2", 0x61000001, false}, /* no such category */
        {"darv.conapi.logLevel=2", static_cast<int>(0xF1000001u), false},
    };
    for (const Case& c : cases) {
        // Console output is on in every case, because without an output TR_IsEnabled is false
        // whatever the level.
        root.WriteTraceSettings(std::string("darv.enableConsoleLog=1\n") + c.settings + "\n");
        ASSERT_TRUE(Init());
        EXPECT_EQ(c.enabled, TR_IsEnabled(c.id)) << c.settings << " id " << std::hex << c.id;
    }
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());
}

TEST_F(ConApiTrace, NothingIsTracedWithoutAnOutput)
{
    VqDarvRoot root;
    // Having no output is not an error: Init succeeds, nothing is reported and the lines are
    // dropped.
    root.WriteTraceSettings("darv.conapi.logLevel=2\ndarv.enableConsoleLog=0\n");
    EXPECT_TRUE(Init());
    EXPECT_FALSE(TR_IsEnabled(0x21000001));
    TR_Log(0x21000001, "dropped");
    TR_Log(0x23000004, "dropped");
    EXPECT_TRUE(VqConApiTraceCapture::Info().empty());
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());
}

TEST_F(ConApiTrace, ConsoleLinesGoToTheCallbackOfTheirClass)
{
    VqDarvRoot root;
    root.WriteTraceSettings("darv.enableConsoleLog = 1\ndarv.conapi.logLevel = 2\n"
                            "darv.mon.monitoringApiLogLevel = 1\n");
    ASSERT_TRUE(Init());
    TR_Log(0x21000001, "an error");
    TR_Log(0x22000002, "a warning");
    // The text is not used as a format string, so its percent signs must arrive unchanged.
    TR_Log(0x23000010, "some info %s %d");
    TR_Log(0x33000004, "monitoring info, masked");
    TR_Log(0x32000002, "monitoring warning");
    TR_Log(0x23000004, nullptr);
    // Errors and warnings of both categories share one callback and keep the order in which they
    // were logged. The null text leaves no line in either list.
    EXPECT_EQ(
        (Lines{"(CONAPI ) > an error", "(CONAPI ) > a warning", "(MONAPI ) > monitoring warning"}),
        VqConApiTraceCapture::Errors());
    EXPECT_EQ((Lines{"(CONAPI ) > some info %s %d"}), VqConApiTraceCapture::Info());

    /* Without callbacks the lines are dropped. */
    TR_Init_s none = {nullptr, nullptr};
    VqConApiTraceCapture::Clear();
    ASSERT_TRUE(TR_Init(&none));
    ASSERT_TRUE(TR_Init(nullptr));
    TR_Log(0x21000001, "nobody listens");
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());
}

TEST_F(ConApiTrace, EveryCategoryCarriesItsPaddedTag)
{
    VqDarvRoot root;
    root.WriteTraceSettings("darv.enableConsoleLog=1\n"
                            "darv.conapi.tcpip.logLevel=1\ndarv.conapi.ipc.logLevel=1\n"
                            "darv.conapi.logLevel=1\ndarv.mon.monitoringApiLogLevel=1\n"
                            "darv.mon.monitoringAgentProxyLogLevel=1\n"
                            "darv.snmp.traps.logLevel=1\n");
    ASSERT_TRUE(Init());
    // Builds one error id per category: 2 << 28 | 0x1000001 is 0x21000001. Tags shorter than seven
    // characters are filled up with blanks, and longer ones are kept whole.
    for (int category = 0; category < 6; ++category)
        TR_Log(category << 28 | 0x1000001, "x");
    EXPECT_EQ((Lines{"(TCPIPTR) > x", "(IPCPR  ) > x", "(CONAPI ) > x", "(MONAPI ) > x",
                     "(MONAGENTPROXY) > x", "(SNMPTRAPS) > x"}),
              VqConApiTraceCapture::Errors());
}

TEST_F(ConApiTrace, TextsOf4096CharactersOrMoreAreReplaced)
{
    VqDarvRoot root;
    root.WriteTraceSettings("darv.enableConsoleLog=1\ndarv.mon.monitoringApiLogLevel=2\n");
    ASSERT_TRUE(Init());
    // The limit applies to the text without its tag: 4095 characters pass although the finished
    // line is longer than 4096. Longer texts are replaced, not cut, and keep their tag.
    const std::string fits(4095, 'a');
    TR_Log(0x33000004, fits.c_str());
    TR_Log(0x33000004, std::string(4096, 'b').c_str());
    TR_Log(0x33000004, std::string(100000, 'c').c_str());
    EXPECT_EQ((Lines{"(MONAPI ) > " + fits, "(MONAPI ) > The trace string is too long.",
                     "(MONAPI ) > The trace string is too long."}),
              VqConApiTraceCapture::Info());
}

TEST_F(ConApiTrace, FileOutputIsAppendedLineByLineAndPrivate)
{
    VqDarvRoot root;
    const std::string file = root.dir().file("trace.log");
    {
        std::ofstream earlier(file);
        earlier << "earlier line\n";
    }
    ::chmod(file.c_str(), 0600);
    root.WriteTraceSettings("darv.enableFileLog=1\ndarv.logFile=" + file +
                            "\ndarv.conapi.logLevel=2\n");
    ASSERT_TRUE(Init());
    TR_Log(0x23000004, "first");
    // The file is read while tracing still has it open, so TR_Log must have written the line out
    // before it returns.
    EXPECT_EQ("earlier line\n(CONAPI ) > first\n", VqTempDir::read(file));
    TR_Log(0x21000001, "second");
    EXPECT_EQ("earlier line\n(CONAPI ) > first\n(CONAPI ) > second\n", VqTempDir::read(file));
    EXPECT_TRUE(VqConApiTraceCapture::Info().empty());
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());

    // Another Init with a new path moves the output there. This file does not exist yet, so its
    // 0600 mode comes from the tracing code and not from the test.
    const std::string fresh = root.dir().file("fresh.log");
    root.WriteTraceSettings("darv.enableFileLog=1\ndarv.logFile=" + fresh +
                            "\ndarv.conapi.logLevel=1\n");
    ASSERT_TRUE(Init());
    TR_Log(0x21000001, "third");
    EXPECT_EQ("(CONAPI ) > third\n", VqTempDir::read(fresh));
    struct stat info;
    ASSERT_EQ(0, ::stat(fresh.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(ConApiTrace, RepeatedInitKeepsOneTraceFileOpen)
{
    VqDarvRoot root;
    root.WriteTraceSettings("darv.enableFileLog=1\ndarv.logFile=" + root.dir().file("t.log") +
                            "\ndarv.conapi.logLevel=1\n");
    ASSERT_TRUE(Init());
    // Counted after the first Init, so the open trace file is included. Each later Init must close
    // the file it replaces, or the count would grow with the loop.
    const size_t afterFirst = OpenDescriptors();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Init());
    EXPECT_EQ(afterFirst, OpenDescriptors());
    TR_Log(0x21000001, "once");
    EXPECT_EQ("(CONAPI ) > once\n", VqTempDir::read(root.dir().file("t.log")));
}

TEST_F(ConApiTrace, TraceFileBehindASymbolicLinkIsNotOpened)
{
    VqDarvRoot root;
    const std::string target = root.dir().file("target");
    const std::string link = root.dir().file("link.log");
    {
        std::ofstream(target) << "kept\n";
    }
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    root.WriteTraceSettings("darv.enableFileLog=1\ndarv.logFile=" + link +
                            "\ndarv.conapi.logLevel=1\n");
    // Init still succeeds. Console output is not enabled here, yet the line falls back to the
    // callback instead of being lost.
    ASSERT_TRUE(Init());
    TR_Log(0x21000001, "to the callback");
    EXPECT_EQ("kept\n", VqTempDir::read(target));
    EXPECT_EQ((Lines{"(CONAPI ) > to the callback"}), VqConApiTraceCapture::Errors());
}

TEST_F(ConApiTrace, WithoutARootTheErrorCallbackIsTold)
{
    // The messages reach the callbacks handed over in this same failing call, so TR_Init must
    // install them before it looks for settings.
    EXPECT_FALSE(Init());
    EXPECT_EQ((Lines{"Trace: at least one of DARV_PS_ROOT or DARV_WA_ROOT has to be defined.",
                     "Trace: failed to load trace settings."}),
              VqConApiTraceCapture::Errors());
    EXPECT_TRUE(VqConApiTraceCapture::Info().empty());
}

TEST_F(ConApiTrace, RootsAreTriedInOrder)
{
    VqDarvRoot ps("DARV_PS_ROOT");
    VqDarvRoot wa("DARV_WA_ROOT");
    wa.WriteTraceSettings("darv.enableConsoleLog=1\ndarv.conapi.logLevel=1\n");
    // The first root has no settings file yet. Its failure is reported, but the second root makes
    // the call succeed.
    EXPECT_TRUE(Init());
    EXPECT_EQ(
        (Lines{"Trace: failed to load trace settings from " + ps.path() + "/config/trace.conf"}),
        VqConApiTraceCapture::Errors());
    EXPECT_TRUE(TR_IsEnabled(0x21000001));

    /* The first root that loads ends the search. */
    VqConApiTraceCapture::Clear();
    ps.WriteTraceSettings("darv.enableConsoleLog=1\ndarv.conapi.logLevel=2\n");
    EXPECT_TRUE(Init());
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());
    // Bit 0x20 passes at level 2 but not at level 1, so the settings must have come from ps and
    // not from wa.
    EXPECT_TRUE(TR_IsEnabled(0x23000020));

    /* Neither loads. */
    VqConApiTraceCapture::Clear();
    ::unlink((ps.path() + "/config/trace.conf").c_str());
    ::unlink((wa.path() + "/config/trace.conf").c_str());
    EXPECT_FALSE(Init());
    EXPECT_EQ(
        (Lines{"Trace: failed to load trace settings from " + ps.path() + "/config/trace.conf",
               "Trace: failed to load trace settings from " + wa.path() + "/config/trace.conf",
               "Trace: failed to load trace settings."}),
        VqConApiTraceCapture::Errors());
    /* Tracing stays as it was. */
    EXPECT_TRUE(TR_IsEnabled(0x23000020));
}

TEST_F(ConApiTrace, LoadSettingsReportsAnUnreadableFile)
{
    VqTempDir dir;
    EXPECT_FALSE(TR_LoadSettings(dir.file("absent").c_str()));
    EXPECT_FALSE(TR_LoadSettings(nullptr));
    std::ofstream(dir.file("on")) << "darv.enableConsoleLog=1\ndarv.snmp.traps.logLevel=2\n";
    // Loads by path alone, with neither TR_Init nor a root directory involved.
    EXPECT_TRUE(TR_LoadSettings(dir.file("on").c_str()));
    EXPECT_TRUE(TR_IsEnabled(0x53000020));
}

} // namespace
