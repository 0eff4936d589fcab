#ifndef VQ_LOGGER_STATE_H
#define VQ_LOGGER_STATE_H

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VqErrLog.h"
#include "vqerrlog_testing.h"

/* The process-wide state behind the logger, the trace gates and the
   captured records. Gates read atomics; sets and lists are under mutex. */
struct VqLoggerState {
    std::atomic<int> threshold{0};
    std::atomic<bool> traceFlag{false};
    std::atomic<bool> tracingOn{false};
    std::atomic<bool> allComponents{false};
    std::atomic<bool> traceLogGate{false};
    std::atomic<bool> allFieldsTraced{false};
    std::atomic<bool> allFieldsInMemory{false};
    std::atomic<bool> capturing{false};

    std::recursive_mutex mutex;
    std::set<unsigned> components;
    std::set<int> fieldsTraced;
    std::set<int> fieldsInMemory;
    CVqLogOutput* logOutput = nullptr;
    CVqLogOutput* traceOutput = nullptr;
    int traceFormat = 0;
    std::vector<vqerrlog_testing::TraceRecord> traceRecords;
    std::vector<vqerrlog_testing::LoggedMessage> loggedMessages;

    ~VqLoggerState();
};

VqLoggerState& loggerState();

/* "Information", "Warning" or "Error". */
const char* severityName(int severity);

/* Local time as "%Y-%m-%d %H:%M:%S" for output lines. */
std::string timeStamp();

/* The catalogue entry of id: true and its text and severity when held. */
bool lookUpMessage(unsigned id, const char*& text, int& severity);

#endif
