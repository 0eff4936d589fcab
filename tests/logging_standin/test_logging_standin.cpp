/*
 * Exercises the logging library from message text to output. A message takes its arguments, is
 * formatted by id and goes through the logger to a file or callback output, while VqTraceCapture
 * keeps a copy for the test to examine. Trace records take a similar path: BeginEx asks whether
 * tracing is on, LastComp whether the component is wanted, and Done emits the record. The logger,
 * the captured records and the trace switches are shared by the tests, so what one test turns on
 * or off has to be put back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VqErrLog.h"
#include "VqTempDir.h"
#include "VqTraceCapture.h"
#include "vqerrlog_testing.h"

namespace {

// Guards g_lines both in the callback and where the test reads the lines.
std::mutex g_linesMutex;
std::vector<std::pair<std::string, int>> g_lines;

void collectLine(const char* text, int severity)
{
    std::lock_guard<std::mutex> hold(g_linesMutex);
    // Copies the text into a string, so nothing depends on the logger's buffer after the callback
    // returns.
    g_lines.emplace_back(text, severity);
}

} // namespace

TEST(MessageCatalogue, TextsAndSeverities)
{
    struct Case {
        unsigned id;
        std::vector<const char*> arguments;
        const char* text;
        const char* severity;
    } cases[] = {
        {0x1004002, {"Execution time exceeded threshold.", "Vq_AgentApi_Login", "250", "100", "ctx"},
         "Execution time exceeded threshold. Operation: Vq_AgentApi_Login, elapsed time: 250 ms, "
         "threshold: 100 ms, request context: ctx",
         "Warning"},
        {0x400c004, {"ps1.example", "44442"}, "Failed to add policy server ps1.example:44442.", "Error"},
        {0x4004005, {"0", "1"}, "Failed over from cluster 0 to the less preferred cluster 1.", "Warning"},
        {0x3004003, {}, "Agent API initialization finished.", "Information"},
    };
    for (const Case& c : cases) {
        // A new message for each case keeps the arguments of one out of the next.
        CVqErrLogMessage message;
        for (const char* argument : c.arguments)
            message.m_ArgList.add(argument);
        EXPECT_EQ(message.FormatMessage(c.id), 0);
        EXPECT_STREQ(message.GetBuffer(), c.text);
        EXPECT_STREQ(message.GetMsgSeverity(), c.severity);
    }
    // For these ids it is enough that the catalogue has a text; the wording is not pinned.
    for (unsigned id : {0x3004004u, 0x300c001u, 0x300c002u, 0x400c001u, 0x400c002u, 0x400c003u,
                        0x4004006u, 0x400c008u, 0x400c009u, 0x400400au})
        EXPECT_FALSE(vqerrlog_testing::CatalogueText(id).empty()) << std::hex << id;
}

TEST(MessageCatalogue, UnknownIdShowsItsArguments)
{
    CVqErrLogMessage message;
    // Before the first FormatMessage there is neither a text nor a severity, and both getters
    // return null.
    EXPECT_EQ(message.GetBuffer(), nullptr);
    EXPECT_EQ(message.GetMsgSeverity(), nullptr);
    message.m_ArgList.add("a");
    message.m_ArgList.add(7);
    // An unknown id returns -1 but still produces a usable line: the id in hex and the arguments
    // in the order they were added, with the number 7 turned into text.
    EXPECT_EQ(message.FormatMessage(0x777c777), -1);
    EXPECT_STREQ(message.GetBuffer(), "Message 0x777c777: a, 7");
    EXPECT_STREQ(message.GetMsgSeverity(), "Error");
}

TEST(Logger, CapturesLoggedMessagesWithTheirProlog)
{
    VqTraceCapture capture;
    CVqErrLogMessage message;
    message.FormatLogProlog("VqClient", 12, 0x4000008);
    // This overload takes the arguments directly. The null pointer among them becomes "<null>" and
    // does not end the list or crash the formatting.
    message.FormatMessage(0x400c008, "unused", 1, 2, 3, nullptr);
    // The result tells whether an output took the message. The capture works apart from that, so
    // the message is found below although this is false.
    EXPECT_FALSE(theLogger().LogErrMsg(message)); /* no output configured */
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 0x400c008u);
    EXPECT_EQ(messages[0].prologSource, "VqClient");
    EXPECT_EQ(messages[0].prologLine, 12);
    EXPECT_EQ(messages[0].prologCode, 0x4000008u);
    EXPECT_EQ(messages[0].severity, "Error");
    EXPECT_EQ(messages[0].arguments, (std::vector<std::string>{"unused", "1", "2", "3", "<null>"}));
}

TEST(Logger, CollectorLogsInOrderAndFreesItsRecords)
{
    VqTraceCapture capture;
    {
        CVqError errors;
        // The higher id is added first, so the check below proves that messages are logged in the
        // order they were added and not sorted by id.
        for (unsigned id : {0x400c003u, 0x400c001u}) {
            CVqErrData* record = CVqError::NewErrData();
            record->m_Message.m_ArgList.add(0);
            record->m_Message.FormatMessage(id);
            errors.AddError(record);
        }
        // A null record is ignored and does not count.
        errors.AddError(nullptr);
        EXPECT_EQ(errors.GetCount(), 2u);
        errors.LogMessages();
    }
    // Read after the collector is gone, so the captured messages must not refer to its records.
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, 0x400c003u);
    EXPECT_EQ(messages[0].text, "Failed to initialize cluster 0.");
    EXPECT_EQ(messages[1].id, 0x400c001u);
}

TEST(LogOutputs, AppendOverwriteAndRolling)
{
    VqTempDir dir;
    CVqLogger& logger = theLogger();
    std::string appended = dir.file("append.log");
    { std::ofstream(appended) << "old\n"; }
    CVqLogOutput* output = logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, appended.c_str(), VQ_LOG_FILE_APPEND, 0, 0);
    ASSERT_NE(output, nullptr);
    // Write adds the newline itself, which is why "new" is found as "new\n".
    EXPECT_TRUE(output->Write("new", VQ_SEVERITY_INFO));
    EXPECT_TRUE(output->Reset()); /* leaves an appended file alone */
    // The output is deleted before the file is read, so the check does not depend on when lines
    // are flushed.
    EXPECT_TRUE(logger.DeleteLogOutput(output));
    EXPECT_EQ(VqTempDir::read(appended), "old\nnew\n");

    std::string overwritten = dir.file("overwrite.log");
    { std::ofstream(overwritten) << "old\n"; }
    output = logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, overwritten.c_str(), VQ_LOG_FILE_OVERWRITE, 0, 0);
    ASSERT_NE(output, nullptr);
    // Opening in this mode empties the file at once, before anything is written.
    EXPECT_EQ(VqTempDir::read(overwritten), "");
    output->Write("first", VQ_SEVERITY_INFO);
    // Here Reset empties the file again, so "first" is gone and just "second" remains.
    EXPECT_TRUE(output->Reset());
    output->Write("second", VQ_SEVERITY_INFO);
    logger.DeleteLogOutput(output);
    EXPECT_EQ(VqTempDir::read(overwritten), "second\n");

    std::string rolling = dir.file("rolling.log");
    output = logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, rolling.c_str(), VQ_LOG_FILE_ROLLING, 20, 0);
    ASSERT_NE(output, nullptr);
    output->Write("0123456789", VQ_SEVERITY_INFO); /* 11 bytes */
    output->Write("abcdefghij", VQ_SEVERITY_INFO); /* would make 22: rolls over */
    // 11 + 4 = 15 bytes stay within the limit of 20, so this line joins the second one in the new
    // file; the full file has moved to the name with ".1".
    output->Write("xyz", VQ_SEVERITY_INFO);
    logger.DeleteLogOutput(output);
    EXPECT_EQ(VqTempDir::read(rolling + ".1"), "0123456789\n");
    EXPECT_EQ(VqTempDir::read(rolling), "abcdefghij\nxyz\n");

    // Refused in turn: a path whose directory does not exist, an unknown file mode, and a callback
    // output that is given a path.
    EXPECT_EQ(logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, dir.file("no/such/dir").c_str(), 1, 0, 0), nullptr);
    EXPECT_EQ(logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, rolling.c_str(), 9, 0, 0), nullptr);
    EXPECT_EQ(logger.NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, rolling.c_str(), 1, 0, 0), nullptr);
}

TEST(LogOutputs, CallbackOutputReceivesLogAndTraceLines)
{
    VqTraceCapture capture;
    CVqLogger& logger = theLogger();
    EXPECT_EQ(logger.NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, nullptr), nullptr);
    CVqLogOutput* logOutput = logger.NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, collectLine);
    ASSERT_NE(logOutput, nullptr);
    ASSERT_TRUE(logger.SetLogOutput(logOutput));
    CVqErrLogMessage message;
    message.FormatMessage(0x400c002, 3, 0, 0, 0, 0);
    // True this time, since an output is set.
    EXPECT_TRUE(logger.LogErrMsg(message));

    // A second output on the same callback, so the log line and the trace line land in g_lines in
    // the order they were made.
    CVqLogOutput* traceOutput = logger.NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, collectLine);
    // The two texts are filters: component 0x4020000 and field 41 are traced, others are not.
    ASSERT_TRUE(logger.EnableTrace(traceOutput, 2, "0x4020000", "41", true, false, false));
    EXPECT_TRUE(CVqLogger::FieldTraced(41));
    EXPECT_FALSE(CVqLogger::FieldTraced(42));
    VqTracing wanted;
    ASSERT_TRUE(wanted.BeginEx());
    ASSERT_TRUE(wanted.LastComp(0x4020000, "Enable"));
    const char* texts[] = {"2"};
    wanted.SetMsgVA("cluster %s", 1, texts);
    wanted.SetData(41, "ACTIVE");
    wanted.Done("VqCluster.cpp", 9);
    VqTracing other;
    // BeginEx looks at tracing as a whole; it is LastComp that turns down a component outside the
    // filter.
    EXPECT_FALSE(other.BeginEx() && other.LastComp(0x4030000, "CreateConnection"));

    logger.DeleteLogOutput(traceOutput);
    logger.DeleteLogOutput(logOutput);
    EXPECT_FALSE(VqTracing().BeginEx()); /* tracing ends with its output */
    std::lock_guard<std::mutex> hold(g_linesMutex);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].first.find("[Error] 0x400c002 Failed to enable cluster 3."), std::string::npos)
        << g_lines[0].first;
    EXPECT_EQ(g_lines[0].second, VQ_SEVERITY_ERROR);
    EXPECT_NE(g_lines[1].first.find("|0x04020000|Enable|VqCluster.cpp:9|cluster 2|41=ACTIVE"), std::string::npos)
        << g_lines[1].first;
}

TEST(Tracing, GatesSuppressionAndCapturedRecords)
{
    VqTraceCapture capture;
    VqTracing closed;
    EXPECT_FALSE(closed.BeginEx());
    EXPECT_FALSE(closed.TraceLogBegin());
    // On a record that was never opened, SetData and Done do nothing, so callers need not guard
    // them.
    closed.SetData(1, "ignored");
    closed.Done("x", 1);

    capture.TraceComponent(0x3010000);
    VqTracing other;
    EXPECT_TRUE(other.BeginEx());
    EXPECT_FALSE(other.LastComp(0x3020000, "Vq_AgentApi_UnInit"));

    CVqTraceSupresser::setTracing(false);
    EXPECT_FALSE(VqTracing().BeginEx());
    // Has to be switched back on, or the record below would be refused.
    CVqTraceSupresser::setTracing(true);

    VqTracing record;
    ASSERT_TRUE(record.BeginEx() && record.LastComp(0x3010000, "Vq_AgentApi_Init"));
    record.SetData(8, -3);
    // One value of each overload. 4000000000 is above the largest int, so it would show as
    // negative if it were handled as signed.
    record.SetData(9, 4000000000u);
    record.SetData(10, -5L);
    record.SetData(11, static_cast<const char*>(nullptr));
    record.Done("VqAgentAPI.cpp", 77);
    record.Done("again", 1); /* emitted once */

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].component, 0x3010000u);
    EXPECT_EQ(records[0].name, "Vq_AgentApi_Init");
    EXPECT_FALSE(records[0].hasMessage);
    EXPECT_EQ(records[0].fields, (std::map<int, std::string>{{8, "-3"}, {9, "4000000000"}, {10, "-5"}, {11, "<null>"}}));
    EXPECT_EQ(records[0].sourceFile, "VqAgentAPI.cpp");
    EXPECT_EQ(records[0].line, 77);

    // TraceLogBegin has a gate of its own, separate from the one that BeginEx asks.
    vqerrlog_testing::SetTraceLogGate(true);
    VqTracing mirror;
    EXPECT_TRUE(mirror.TraceLogBegin());
    vqerrlog_testing::ClearCaptured();
    EXPECT_TRUE(capture.Records().empty());
}

TEST(Tracing, ConcurrentRecordsAreAllCaptured)
{
    VqTraceCapture capture;
    capture.TraceAll();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                VqTracing record;
                if (record.BeginEx() && record.LastComp(0x4050000, "ConnectionService")) {
                    record.SetData(1, t);
                    record.Done("t", i);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads with 50 records each; fewer would mean that records were lost when threads emitted
    // at the same time.
    EXPECT_EQ(capture.Records().size(), 200u);
}

TEST(RequestContext, PerThreadContext)
{
    VqTraceCapture capture;
    EXPECT_EQ(CVqRequestContext::GetRequestContextData(), nullptr);
    vqerrlog_testing::SetRequestContext(true, "req-1");
    ASSERT_NE(CVqRequestContext::GetRequestContextData(), nullptr);
    EXPECT_STREQ(CVqRequestContext::GetRequestContextData()->m_text, "req-1");
    // The new thread sees no context although this one has set its own. It is joined at once,
    // before the context is removed.
    std::thread([] { EXPECT_EQ(CVqRequestContext::GetRequestContextData(), nullptr); }).join();
    vqerrlog_testing::SetRequestContext(false, nullptr);
    EXPECT_EQ(CVqRequestContext::GetRequestContextData(), nullptr);
}

TEST(Logger, ThresholdAndTraceFlag)
{
    CVqLogger& logger = theLogger();
    logger.SetExecutionTimeThreshold(250);
    EXPECT_EQ(logger.GetExecutionTimeThreshold(), 250);
    logger.SetTraceFlag(true);
    EXPECT_TRUE(logger.GetTraceFlag());
    // Reset puts the threshold back to 0, so the value set here does not reach later tests.
    vqerrlog_testing::Reset();
    EXPECT_EQ(logger.GetExecutionTimeThreshold(), 0);
}
