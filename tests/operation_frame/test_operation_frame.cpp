/*
 * Drives operation frames, trace records, log messages and argument lists against a capture object
 * and compares what arrives there. A frame writes an entry record when it is set up, an input
 * record through Inputs and an exit record on Leave, provided the gate of its component is open.
 * An operation slower than the threshold also logs a message, which a separate gate copies into
 * the trace. The last cases check how message arguments are stored and put into text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KivArgList.h"
#include "VqLogMessage.h"
#include "VqOperationFrame.h"
#include "VqTextPattern.h"
#include "VqTraceCapture.h"

namespace {

using vqerrlog_testing::LoggedMessage;
using vqerrlog_testing::TraceRecord;

const char kName[] = "Vq_AgentApi_SetProfiling";

/* An operation in the shape every exported one has. */
int profilingLike(const void* handle, int result, int sleepMs = 0)
{
    // Set up before the handle check, so that a refused call also leaves an entry and an exit
    // record. Leave returns the result it is given, which lets each return path write its exit
    // record in the same statement. The sleep lies in between and so counts as elapsed time.
    VQ_OPERATION_FRAME(frame, VQ_TC_SET_PROFILING, kName);
    if (!handle)
        return frame.Leave(VqOperationFrame::kNoHandle);
    frame.Inputs([&](VqTracing& record) { record.SetData(18, "TRUE"); });
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return frame.Leave(result);
}

const int kHandle = 1;

} // namespace

// One call gives three records: the entry with a message and no fields, the inputs with field 18
// and no message, and the exit with the result in field 8.
TEST(OperationFrame, EntryInputAndExitRecords)
{
    VqTraceCapture capture;
    capture.TraceAll();
    EXPECT_EQ(profilingLike(&kHandle, 1), 1);
    std::vector<TraceRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    for (const TraceRecord& record : records) {
        EXPECT_EQ(record.component, 0x03180000u);
        EXPECT_EQ(record.name, kName);
        EXPECT_NE(record.sourceFile.find("test_operation_frame.cpp"), std::string::npos);
    }
    EXPECT_EQ(records[0].message, std::string("Enter function ") + kName);
    EXPECT_TRUE(records[0].fields.empty());
    EXPECT_FALSE(records[1].hasMessage);
    EXPECT_EQ(records[1].fields, (std::map<int, std::string>{{18, "TRUE"}}));
    EXPECT_EQ(records[2].message, std::string("Leave function ") + kName);
    EXPECT_EQ(records[2].fields, (std::map<int, std::string>{{8, "1"}}));
    EXPECT_TRUE(CVqTraceSupresser::isTracing());
    EXPECT_TRUE(capture.Messages().empty());
}

// The early return skips Inputs, hence two records instead of three, and the exit record carries
// -3 in place of the 1 passed in.
TEST(OperationFrame, NullHandleStillWritesEntryAndExit)
{
    VqTraceCapture capture;
    capture.TraceComponent(VQ_TC_SET_PROFILING);
    EXPECT_EQ(profilingLike(nullptr, 1), -3);
    std::vector<TraceRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, std::string("Enter function ") + kName);
    EXPECT_EQ(records[1].message, std::string("Leave function ") + kName);
    EXPECT_EQ(records[1].fields.at(8), "-3");
}

// Either switch alone is enough to put field 64 into the exit record; it is missing only when both
// are off.
TEST(OperationFrame, ElapsedFieldOnlyWhenTheLoggerWantsIt)
{
    struct Case {
        bool traced, inMemory, present;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        VqTraceCapture capture;
        capture.TraceAll();
        vqerrlog_testing::SetFieldTraced(64, c.traced);
        vqerrlog_testing::SetFieldTracedInMemory(64, c.inMemory);
        profilingLike(&kHandle, 2);
        const TraceRecord exit = capture.Records().back();
        ASSERT_EQ(exit.fields.count(64) != 0, c.present) << c.traced << c.inMemory;
        if (c.present) {
            EXPECT_TRUE(VqMatchesPattern(exit.fields.at(64), "##:##:##.######"))
                << exit.fields.at(64);
        }
    }
}

// The first frame runs with no gate opened, the second with only VQ_TC_LOGOUT open. The function
// given to Inputs is called in neither, so it may do costly formatting but must not do work the
// operation depends on.
TEST(OperationFrame, ClosedGatesComposeNothing)
{
    VqTraceCapture capture;
    bool filled = false;
    {
        VQ_OPERATION_FRAME(frame, VQ_TC_LOGIN, "Vq_AgentApi_Login");
        frame.Inputs([&](VqTracing&) { filled = true; });
        frame.Leave(1);
    }
    capture.TraceComponent(VQ_TC_LOGOUT); /* tracing on, another component */
    {
        VQ_OPERATION_FRAME(frame, VQ_TC_LOGIN, "Vq_AgentApi_Login");
        frame.Inputs([&](VqTracing&) { filled = true; });
        frame.Leave(1);
    }
    EXPECT_FALSE(filled);
    EXPECT_TRUE(capture.Records().empty());
}

// A time equal to the threshold does not pass: 100 against 100 is false, 101 is true. Zero and
// negative thresholds switch the check off, so even 5000 ms does not exceed 0.
TEST(OperationFrame, ThresholdPassedOnlyWhenPositiveAndStrictlyExceeded)
{
    struct Case {
        int elapsed, threshold;
        bool passed;
    } cases[] = {{0, 0, false}, {5000, 0, false}, {5000, -1, false}, {100, 100, false},
                 {101, 100, true}, {1, 0, false},  {0, 1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(VqOperationFrame::ThresholdPassed(c.elapsed, c.threshold), c.passed)
            << c.elapsed << " ms against " << c.threshold;
}

TEST(OperationFrame, ThresholdMessageAndItsMirror)
{
    VqTraceCapture capture;
    capture.TraceAll();
    vqerrlog_testing::SetTraceLogGate(true);
    vqerrlog_testing::SetThreshold(1);
    vqerrlog_testing::SetRequestContext(true, "client-7");
    EXPECT_EQ(profilingLike(&kHandle, 1, 5), 1);

    std::vector<LoggedMessage> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const LoggedMessage& message = messages[0];
    EXPECT_EQ(message.id, 0x1004002u);
    EXPECT_EQ(message.prologCode, 0u);
    EXPECT_NE(message.prologSource.find("test_operation_frame.cpp"), std::string::npos);
    ASSERT_EQ(message.arguments.size(), 5u);
    EXPECT_EQ(message.arguments[0], "Execution time exceeded threshold.");
    EXPECT_EQ(message.arguments[1], kName);
    // The sleep lasts at least the 5 ms asked for but may last longer, so only a lower bound can
    // be checked.
    EXPECT_GE(std::stoi(message.arguments[2]), 5);
    EXPECT_EQ(message.arguments[3], "1");
    EXPECT_EQ(message.arguments[4], "client-7");

    /* The message comes before the exit record, mirrored without a gate of
       its component. */
    std::vector<TraceRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].component, 0u);
    EXPECT_EQ(records[2].message, "LogMessage:Warning:" + message.text);
    EXPECT_EQ(records[3].message, std::string("Leave function ") + kName);
}

// Without a request context the argument is empty, while a context whose text is null gives a
// visible null marker, so the log tells the two apart.
TEST(OperationFrame, ThresholdContextText)
{
    struct Case {
        bool present;
        const char* text;
        const char* expected;
    } cases[] = {{false, nullptr, ""}, {true, nullptr, "<null>"}, {true, "ctx", "ctx"}};
    for (const Case& c : cases) {
        VqTraceCapture capture;
        vqerrlog_testing::SetRequestContext(c.present, c.text);
        VqLogThresholdExceeded("Op", 10, 5, "f.cpp", 3);
        ASSERT_EQ(capture.Messages().size(), 1u);
        EXPECT_EQ(capture.Messages()[0].arguments.at(4), c.expected);
        EXPECT_TRUE(capture.Records().empty()); /* mirror gate closed */
    }
}

// The 2 ms sleep is more than 0 and -5 as plain numbers, so these rows show that such values turn
// the check off, while 100000 is simply not reached.
TEST(OperationFrame, NoThresholdMessageWhenOffOrNotPassed)
{
    for (int threshold : {0, -5, 100000}) {
        VqTraceCapture capture;
        vqerrlog_testing::SetThreshold(threshold);
        profilingLike(&kHandle, 1, 2);
        EXPECT_TRUE(capture.Messages().empty()) << threshold;
    }
}

// Each Leave writes its own exit record, the second under the name passed to it, and the end of
// the scope adds no further one. EntryOnly has no frame behind it, so its entry stays without an
// exit.
TEST(OperationFrame, LeaveUnderAnotherNameAndEntryOnly)
{
    VqTraceCapture capture;
    capture.TraceAll();
    {
        VQ_OPERATION_FRAME(frame, VQ_TC_MANAGEMENT, "InitAgentInstanceThread");
        frame.Leave(-1);
        frame.Leave(-1, 0, "ProcessSetAgentInstanceInfo returned an error");
    }
    VqOperationFrame::EntryOnly(VQ_TC_FREE_ATTRIBUTES, "Vq_AgentApi_FreeAttributes", __FILE__, __LINE__);
    EXPECT_EQ(capture.RecordMessages(),
              (std::vector<std::string>{"Enter function InitAgentInstanceThread",
                                        "Leave function InitAgentInstanceThread",
                                        "Leave function ProcessSetAgentInstanceInfo returned an error",
                                        "Enter function Vq_AgentApi_FreeAttributes"}));
    EXPECT_EQ(capture.Records()[2].name, "ProcessSetAgentInstanceInfo returned an error");
}

// Tracing is off while a record is being composed, so code called from there cannot start another
// record inside it. It must be on again afterwards, also when composing throws, or later records
// would be lost. The record that threw is not written, which leaves three.
TEST(TraceRecord, SuppressedWhileComposedAndRestoredOnException)
{
    VqTraceCapture capture;
    capture.TraceAll();
    bool tracingWhileComposing = true;
    EXPECT_TRUE(VQ_TRACE(VQ_TC_SERVER, "CreateConnection", [&](VqTracing& record) {
        tracingWhileComposing = CVqTraceSupresser::isTracing();
        VqSetMessage(record, "Connecting to %s:%d", {"ps1", "44442"});
        record.SetData(41, "ACTIVE");
        record.SetData(27, 44442);
    }));
    EXPECT_FALSE(tracingWhileComposing);
    EXPECT_TRUE(CVqTraceSupresser::isTracing());

    EXPECT_THROW(VQ_TRACE(VQ_TC_SERVER, "CreateConnection",
                          [](VqTracing&) { throw std::runtime_error("composing failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(CVqTraceSupresser::isTracing());

    VQ_TRACE_MSG(VQ_TC_SERVER, "DoHandShake", "Got a new shared secret.");
    VQ_TRACE_MSG(VQ_TC_SERVER, "InitializeServerAddress", "Hostname presented is %s", "ps2");

    std::vector<TraceRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Connecting to ps1:44442");
    EXPECT_EQ(records[0].fields, (std::map<int, std::string>{{27, "44442"}, {41, "ACTIVE"}}));
    EXPECT_EQ(records[1].message, "Got a new shared secret.");
    EXPECT_EQ(records[2].message, "Hostname presented is ps2");
    EXPECT_EQ(records[2].component, 0x04030000u);
}

// A single message is logged at once, while collected ones wait in errors: the count stays 1 until
// VqLogCollected and is then 3, in the order of adding. With the gate open each logged message
// also gives one mirror record.
TEST(LogMessage, LoggedOneByOneOrCollectedAndMirrored)
{
    VqTraceCapture capture;
    vqerrlog_testing::SetTraceLogGate(true);
    VqLogMessage("VqClient", 10, 0x4000009, 0x400c009);
    CVqError errors;
    VqCollectMessage(errors, "VqAgentAPI", 20, 0x4000004, 0x400c004, {"ps1", "44442"});
    VqCollectMessage(errors, "VqAgentAPI", 21, 0x4000001, 0x400c001);
    EXPECT_TRUE(capture.Messages().size() == 1u);
    VqLogCollected(errors, "VqAgentAPI.cpp", 30);

    std::vector<LoggedMessage> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].id, 0x400c009u);
    EXPECT_EQ(messages[0].prologSource, "VqClient");
    EXPECT_EQ(messages[0].prologCode, 0x4000009u);
    EXPECT_EQ(messages[1].text, "Failed to add policy server ps1:44442.");
    EXPECT_EQ(messages[2].id, 0x400c001u);
    std::vector<std::string> mirrors = capture.RecordMessages();
    ASSERT_EQ(mirrors.size(), 3u);
    EXPECT_EQ(mirrors[1], "LogMessage:Error:Failed to add policy server ps1:44442.");
}

// The arguments lie one after another in a single text, each with its own terminator: 4 + 4 + 7 +
// 2 + 4 + 12 + 11 bytes make the 44 compared below. An array counts up to its first zero, so abc
// takes 4 bytes and not 8.
TEST(KivArgList, TextsNumbersAndTheLimitOfFifteen)
{
    KivArgList list;
    const char array[8] = "abc";
    const char* pointer = "ptr";
    const char* none = nullptr;
    list.add(array);
    list.add(pointer);
    list.add(none);
    list.add(0);
    list.add(-42);
    list.add(INT_MIN);
    list.add(INT_MAX);
    EXPECT_EQ(list.count, 7u);
    const char* expected[] = {"abc", "ptr", "<null>", "0", "-42", "-2147483648", "2147483647"};
    for (uint64_t i = 0; i < list.count; ++i)
        EXPECT_STREQ(list.at(i), expected[i]);
    // The literal is split where digits follow a zero byte, since \0 directly before 0 or 21 would
    // be read as a longer octal escape. The explicit length is needed because the string would
    // otherwise end at the first zero.
    EXPECT_EQ(list.text, std::string("abc\0ptr\0<null>\0" "0\0-42\0-2147483648\0" "2147483647\0", 44));
    EXPECT_EQ(list.at(7), nullptr);

    // Seven entries are already in the list, so 0 to 7 still fit, and 8 and 9 are dropped
    // silently.
    for (int i = 0; i < 10; ++i)
        list.add(i);
    EXPECT_EQ(list.count, 15u);
    std::string full = list.text;
    list.add("dropped");
    EXPECT_EQ(list.count, 15u);
    EXPECT_EQ(list.text, full);
}

// The list is filled to its limit first. If FormatMessage appended to it, the five new arguments
// would be dropped and the count would stay 15; a count of 5 with the null marker at index 4 shows
// that it starts over.
TEST(KivArgList, GenericFormatMessageStartsFromAnEmptyList)
{
    CVqErrLogMessage message;
    for (int i = 0; i < 15; ++i)
        message.m_ArgList.add(i);
    const char text[] = "Execution time exceeded threshold.";
    EXPECT_EQ(message.FormatMessage(0x1004002, text, "Vq_AgentApi_Init", 12, 10, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(message.m_ArgList.count, 5u);
    EXPECT_STREQ(message.m_ArgList.at(4), "<null>");
    EXPECT_STREQ(message.GetBuffer(),
                 "Execution time exceeded threshold. Operation: Vq_AgentApi_Init, elapsed time: 12 ms, "
                 "threshold: 10 ms, request context: <null>");
}
