// Logger and trace set-up: real log files in each mode and callback outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "VqAgentAPI.h"
#include "VqErrLog.h"
#include "VqLogMessage.h"
#include "VqTempDir.h"
#include "VqTraceCapture.h"

namespace {

const char kTraced[] = "Enter function Vq_AgentApi_SetProfiling";

/* Writes the frame records of one call, whatever output is set up. */
void TraceSomething()
{
    // The null handle makes the call fail with -3, but the function's frame is still entered, so a
    // trace record appears without any agent being initialised.
    Vq_AgentApi_SetProfiling(nullptr, true);
}

// Builds a record that Vq_AgentApi_InitLogger accepts: zeroed first, then tracing on, format 1 and
// the field list "all". The tests change one thing at a time from this base. strcpy checks no
// length, so the path has to fit logFilePath.
Vq_AgentApi_LoggerConfig_s Config(const std::string& path, bool append, int rollover)
{
    Vq_AgentApi_LoggerConfig_s config;
    memset(&config, 0, sizeof config);
    config.append = append;
    config.traceFlag = true;
    config.rolloverSize = rollover;
    config.traceFormat = 1;
    strcpy(config.traceText2, "all");
    strcpy(config.logFilePath, path.c_str());
    return config;
}

TEST(InitLogger, WritesTheTraceFileInEachMode)
{
    // oldKept follows append alone; a rollover size of 1000000 switches to rolling without
    // changing whether earlier content survives.
    struct Case {
        const char* name;
        bool append;
        int rollover;
        bool oldKept;
    } cases[] = {{"overwrite", false, 0, false},
                 {"append", true, 0, true},
                 {"rolling, started empty", false, 1000000, false},
                 {"rolling, appended", true, 1000000, true}};
    VqTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VqTraceCapture capture;
        // The path is the same in each round, but the ofstream truncates the file and closes it at
        // the end of its block. Each case therefore starts from exactly "old line", already
        // flushed to disk before the logger opens it.
        const std::string path = dir.file("agent.log");
        { std::ofstream(path) << "old line\n"; }
        Vq_AgentApi_LoggerConfig_s config = Config(path, c.append, c.rollover);
        ASSERT_EQ(Vq_AgentApi_InitLogger(&config), 0);
        EXPECT_TRUE(theLogger().GetTraceFlag());
        TraceSomething();
        const std::string text = VqTempDir::read(path);
        // Comparing two booleans checks both directions: the old line must survive when appending
        // and must be gone when overwriting.
        EXPECT_EQ(text.find("old line") != std::string::npos, c.oldKept) << text;
        EXPECT_NE(text.find(kTraced), std::string::npos) << text;
    }
}

TEST(InitLogger, FormatAndTraceFlagReachTheLogger)
{
    VqTraceCapture capture;
    VqTempDir dir;
    Vq_AgentApi_LoggerConfig_s config = Config(dir.file("agent.log"), false, 0);
    config.traceFormat = 3;
    config.traceFlag = false;
    ASSERT_EQ(Vq_AgentApi_InitLogger(&config), 0);
    EXPECT_FALSE(theLogger().GetTraceFlag());
    /* The flag also leaves tracing off. */
    TraceSomething();
    // A successful set-up with the flag off must leave no text at all, although the field list is
    // still "all".
    EXPECT_EQ(VqTempDir::read(config.logFilePath), "");

    config.traceFlag = true;
    // Narrows tracing to the component that Vq_AgentApi_SetProfiling reports under, so the record
    // still gets through. The second InitLogger call replaces the first set-up without a shutdown
    // in between.
    strcpy(config.traceText1, "0x3180000");
    ASSERT_EQ(Vq_AgentApi_InitLogger(&config), 0);
    TraceSomething();
    const std::string text = VqTempDir::read(config.logFilePath);
    // rfind with position 0 can match only at the very start, so this is a prefix test: format 3
    // has to open the file with "<trace".
    EXPECT_EQ(text.rfind("<trace", 0), 0u) << text;
    EXPECT_NE(text.find(kTraced), std::string::npos);
}

TEST(InitLogger, RefusesIncompleteRecords)
{
    VqTraceCapture capture;
    VqTempDir dir;
    const std::string path = dir.file("agent.log");
    struct Case {
        const char* name;
        void (*change)(Vq_AgentApi_LoggerConfig_s&);
    } cases[] = {
        {"no fields", [](Vq_AgentApi_LoggerConfig_s& c) { c.traceText2[0] = '\0'; }},
        {"no path", [](Vq_AgentApi_LoggerConfig_s& c) { c.logFilePath[0] = '\0'; }},
        {"components unterminated",
         [](Vq_AgentApi_LoggerConfig_s& c) { memset(c.traceText1, 'x', sizeof c.traceText1); }},
        {"fields unterminated",
         [](Vq_AgentApi_LoggerConfig_s& c) { memset(c.traceText2, '1', sizeof c.traceText2); }},
        {"path unterminated",
         [](Vq_AgentApi_LoggerConfig_s& c) { memset(c.logFilePath, 'p', sizeof c.logFilePath); }},
        {"folder missing",
         [](Vq_AgentApi_LoggerConfig_s& c) { strcat(c.logFilePath, ".d/missing/agent.log"); }},
    };
    // Each round takes a fresh valid record and spoils one field, so a refusal can be put down to
    // that field. The unterminated cases fill a whole array and leave no NUL in it; the last one
    // extends the path to "agent.log.d/missing/agent.log", whose folder does not exist.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vq_AgentApi_LoggerConfig_s config = Config(path, false, 0);
        c.change(config);
        EXPECT_EQ(Vq_AgentApi_InitLogger(&config), -1);
    }
    EXPECT_EQ(Vq_AgentApi_InitLogger(nullptr), -1);
}

/* What the callback outputs received. */
std::mutex g_linesLock;
// Guarded by g_linesLock: Collect appends and TakeLines empties it.
std::vector<std::string> g_lines;

// Copies the text into a string, so a line stays valid after the callback has returned. The second
// argument is ignored.
void Collect(const char* text, int)
{
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.emplace_back(text);
}

// Swapping under the lock hands over the lines and leaves g_lines empty, so the next case does not
// see records of the one before.
std::vector<std::string> TakeLines()
{
    std::lock_guard<std::mutex> hold(g_linesLock);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
}

TEST(LogCallback, ReceivesLoggedMessages)
{
    VqTraceCapture capture;
    // A null callback is refused with false; the real one is then installed on its own merits.
    EXPECT_FALSE(Vq_AgentApi_SetLogCallback(nullptr));
    ASSERT_TRUE(Vq_AgentApi_SetLogCallback(Collect));
    VqLogMessage(__FILE__, __LINE__, 0, VQ_MSG_EXECUTION_TIME_EXCEEDED,
                 {"Execution time exceeded threshold.", "Op", "12", "5", ""});
    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    // Looks for the message number in hex rather than for the wording, and the size check before
    // it rules out a message delivered twice.
    EXPECT_NE(lines[0].find("0x1004002"), std::string::npos) << lines[0];
}

TEST(EnableTrace, FormatTextSelectsTheLineForm)
{
    struct Case {
        const char* format;
        const char* components;
        bool traced;
        const char* form; /* "xml", "delim" or "plain" */
    } cases[] = {{"xml", nullptr, true, "xml"},
                 {"XML", nullptr, true, "plain"}, /* the comparison is exact */
                 {"delim", nullptr, true, "delim"},
                 {"fixed", "0x3180000", true, "plain"},
                 {nullptr, "0x3010000", false, "plain"}};
    // Each round calls EnableTrace again with the same callback, so the new format and component
    // filter must take over from the previous ones. A null component list traces everything, while
    // "0x3010000" leaves out the component of TraceSomething.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        VqTraceCapture capture;
        ASSERT_TRUE(Vq_AgentApi_EnableTrace(Collect, c.format, c.components, "all"));
        TraceSomething();
        const std::vector<std::string> lines = TakeLines();
        if (!c.traced) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines[0];
        EXPECT_NE(line.find(kTraced), std::string::npos) << line;
        // Both form checks compare booleans, so they also prove absence: a "delim" line needs a
        // '|' and must not start with "<trace", and a "plain" line must show neither mark.
        EXPECT_EQ(line.rfind("<trace", 0) == 0, std::string(c.form) == "xml") << line;
        EXPECT_EQ(line.find('|') != std::string::npos, std::string(c.form) == "delim") << line;
    }
    EXPECT_FALSE(Vq_AgentApi_EnableTrace(nullptr, "xml", nullptr, "all"));
}

} // namespace
