#ifndef VQ_TEST_TRACE_CAPTURE_H
#define VQ_TEST_TRACE_CAPTURE_H

#include <string>
#include <vector>

#include "vqerrlog_testing.h"

/* Captures the logging library's trace records and logged messages for one
   test: everything off and empty at construction and again at the end. */
class VqTraceCapture {
public:
    VqTraceCapture() { vqerrlog_testing::Reset(); }
    ~VqTraceCapture() { vqerrlog_testing::Reset(); }
    VqTraceCapture(const VqTraceCapture&) = delete;
    VqTraceCapture& operator=(const VqTraceCapture&) = delete;

    /* Tracing on for every component (or for one) and the mirror gate. */
    void TraceAll() { vqerrlog_testing::EnableAllComponents(true); }
    void TraceComponent(unsigned component) { vqerrlog_testing::EnableComponent(component, true); }

    std::vector<vqerrlog_testing::TraceRecord> Records() const
    {
        return vqerrlog_testing::TraceRecords();
    }
    std::vector<vqerrlog_testing::LoggedMessage> Messages() const
    {
        return vqerrlog_testing::LoggedMessages();
    }
    /* The messages of the captured records, in order. */
    std::vector<std::string> RecordMessages() const
    {
        std::vector<std::string> out;
        for (const auto& record : Records())
            out.push_back(record.message);
        return out;
    }
};

#endif
