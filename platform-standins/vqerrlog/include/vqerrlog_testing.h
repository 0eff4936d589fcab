#ifndef VQERRLOG_TESTING_H
#define VQERRLOG_TESTING_H

/* Test control of the logging library: switch tracing and its gates on,
   and read back what was emitted. Capturing starts with Reset(); all
   functions are thread-safe. */

#include <map>
#include <string>
#include <vector>

#include "vqerrlog_export.h"

namespace vqerrlog_testing {

struct TraceRecord {
    unsigned component = 0; /* 0 for the mirror of a logged message */
    std::string name;
    bool hasMessage = false;
    std::string message;
    std::map<int, std::string> fields; /* data fields by number, as text */
    std::string sourceFile;
    int line = 0;
};

struct LoggedMessage {
    unsigned id = 0;
    std::string text;
    std::string severity;
    std::vector<std::string> arguments;
    std::string prologSource;
    int prologLine = 0;
    unsigned prologCode = 0;
};

/* Everything off (tracing, components, fields, gates, threshold, request
   context of this thread), captured lists emptied, capturing on. */
VQERRLOG_API void Reset();
/* Tracing on or off as a whole (BeginEx). */
VQERRLOG_API void EnableTracing(bool on);
/* Every component wanted, or only those switched on one by one. */
VQERRLOG_API void EnableAllComponents(bool on);
VQERRLOG_API void EnableComponent(unsigned component, bool on);
/* FieldTraced / FieldTracedInMemory answer true for field. */
VQERRLOG_API void SetFieldTraced(int field, bool on);
VQERRLOG_API void SetFieldTracedInMemory(int field, bool on);
/* TraceLogBegin answers on. */
VQERRLOG_API void SetTraceLogGate(bool on);
VQERRLOG_API void SetThreshold(int milliseconds);
/* The calling thread's request context: present with text (which may be
   null), or absent. */
VQERRLOG_API void SetRequestContext(bool present, const char* text);

VQERRLOG_API std::vector<TraceRecord> TraceRecords();
VQERRLOG_API std::vector<LoggedMessage> LoggedMessages();
VQERRLOG_API void ClearCaptured();

/* The catalogue text of id, or empty when the catalogue lacks it. */
VQERRLOG_API std::string CatalogueText(unsigned id);

} // namespace vqerrlog_testing

#endif
