#ifndef VQ_ERR_LOG_H
#define VQ_ERR_LOG_H

/* The logging library: the process logger with its outputs, trace records,
   numbered log messages from a catalogue and a collector of messages. */

#include <cstdint>
#include <string>
#include <vector>

#include "KivArgList.h"
#include "vqerrlog_export.h"

/* Receives every line of a callback output: the text and its severity
   (VqLogSeverity). */
typedef void (*VqLogCallback)(const char* text, int severity);

enum VqLogSeverity { VQ_SEVERITY_INFO = 0, VQ_SEVERITY_WARNING = 1, VQ_SEVERITY_ERROR = 2 };

/* Kinds and file modes of CVqLogger::NewLogOutput. */
enum { VQ_LOG_OUTPUT_FILE = 1, VQ_LOG_OUTPUT_CALLBACK = 2 };
enum { VQ_LOG_FILE_APPEND = 1, VQ_LOG_FILE_OVERWRITE = 2, VQ_LOG_FILE_ROLLING = 3 };

/* Where log lines and trace lines go. The agent's logger set-up calls the
   third virtual operation (after the two destructor entries: Write, then
   Reset) by its place, so the order of these declarations is fixed. */
class VQERRLOG_API CVqLogOutput {
public:
    virtual ~CVqLogOutput();
    /* Writes one line (without its newline); true when written. */
    virtual bool Write(const char* line, int severity) = 0;
    /* Prepares the output for a fresh start: a file output in overwrite
       mode empties its file; others do nothing. True on success. */
    virtual bool Reset() = 0;
};

class CVqErrLogMessage;

/* The process logger; thread-safe. */
class VQERRLOG_API CVqLogger {
public:
    /* Execution-time threshold in milliseconds; 0 or less is off. */
    int GetExecutionTimeThreshold() const;
    void SetExecutionTimeThreshold(int milliseconds);

    /* The trace flag set by the agent's logger set-up. */
    bool GetTraceFlag() const;
    void SetTraceFlag(bool on);

    /* Formats (when not yet formatted) and writes the message to the log
       output; true when a log output took it. */
    bool LogErrMsg(CVqErrLogMessage& message);

    /* Whether a trace data field is wanted in the trace output / in memory. */
    static bool FieldTraced(int field);
    static bool FieldTracedInMemory(int field);

    /* A file output (kind 1; mode VQ_LOG_FILE_*, size the rolling size in
       bytes) or null when the file cannot be opened. */
    CVqLogOutput* NewLogOutput(int kind, const char* path, int mode, int size, int reserved);
    /* A callback output (kind 2) or null. */
    CVqLogOutput* NewLogOutput(int kind, VqLogCallback callback);

    /* Makes output the log output (the logger owns it from then on). */
    bool SetLogOutput(CVqLogOutput* output);
    /* Deletes an output that the logger does not own; an output in use is
       detached first. */
    bool DeleteLogOutput(CVqLogOutput* output);
    /* Sends trace records to output (the logger owns it once this succeeds).
       format: 0 plain, 1 fixed, 2 delimited, 3 XML; components: null for
       all, else a comma-separated list of component numbers ("0x3010000");
       fields: the comma-separated numbers of the data fields written; a list
       without any number ("all", empty) selects everything. */
    bool EnableTrace(CVqLogOutput* output, int format, const char* components, const char* fields,
                     bool traceOn, bool inMemory, bool reserved);

    CVqLogger();
    ~CVqLogger();
    CVqLogger(const CVqLogger&) = delete;
    CVqLogger& operator=(const CVqLogger&) = delete;
};

/* The process logger. */
VQERRLOG_API CVqLogger& theLogger();

/* One trace record, a plain local: gate it with BeginEx and LastComp (or
   TraceLogBegin for the mirror of a logged message), fill it, emit it with
   Done. Nothing is allocated while the gates are closed. */
class VQERRLOG_API VqTracing {
public:
    VqTracing();
    ~VqTracing();
    VqTracing(const VqTracing&) = delete;
    VqTracing& operator=(const VqTracing&) = delete;

    /* True when tracing is on and not suppressed on this thread. */
    bool BeginEx();
    /* True when records of component are wanted; names the record. */
    bool LastComp(unsigned component, const char* name);
    /* True when logged messages are mirrored as trace records. */
    bool TraceLogBegin();

    /* The record's message: format filled from count texts. */
    void SetMsgVA(const char* format, int count, const char* const* texts);
    void SetData(int field, int value);
    void SetData(int field, unsigned value);
    void SetData(int field, long value);
    void SetData(int field, unsigned long value);
    void SetData(int field, const char* text);
    /* Emits the record (once). */
    void Done(const char* sourceFile, int line);

    struct Record;

private:
    Record* m_record;
};

/* Suppresses trace records on the calling thread while one is composed. */
class VQERRLOG_API CVqTraceSupresser {
public:
    static void setTracing(bool on);
    static bool isTracing();
};

/* One numbered message of the catalogue. */
class VQERRLOG_API CVqErrLogMessage {
public:
    CVqErrLogMessage();
    virtual ~CVqErrLogMessage();
    CVqErrLogMessage(const CVqErrLogMessage&) = delete;
    CVqErrLogMessage& operator=(const CVqErrLogMessage&) = delete;

    /* Source (file or module name), line and code of the message. */
    void FormatLogProlog(const char* source, int line, unsigned code);
    /* Formats the catalogue text of id from m_ArgList; 0, or -1 for an id
       the catalogue does not hold (then the arguments alone are shown). */
    int FormatMessage(unsigned id);
    /* Empties the argument list, adds the five arguments in order (the list
       keeps at most 15) and formats the message with id. */
    template <typename T1, typename T2, typename T3, typename T4, typename T5>
    int FormatMessage(unsigned id, const T1& a1, const T2& a2, const T3& a3, const T4& a4,
                      const T5& a5);
    /* The text for a trace record (flags reserved, pass 0); the buffer. */
    const char* FormatMessageForTrace(int flags);
    /* The formatted text, or null before formatting. */
    const char* GetBuffer() const;
    /* "Information", "Warning" or "Error", or null before formatting. */
    const char* GetMsgSeverity() const;
    int GetSeverity() const;
    unsigned GetMessageId() const;
    const char* GetPrologSource() const;
    int GetPrologLine() const;
    unsigned GetPrologCode() const;

    /* Filled by the caller before FormatMessage(id). */
    KivArgList m_ArgList;

private:
    std::string m_buffer;
    std::string m_source;
    int m_line;
    unsigned m_code;
    unsigned m_id;
    int m_severity;
    bool m_formatted;
};

template <typename T1, typename T2, typename T3, typename T4, typename T5>
int CVqErrLogMessage::FormatMessage(unsigned id, const T1& a1, const T2& a2, const T3& a3,
                                    const T4& a4, const T5& a5)
{
    m_ArgList.clear();
    m_ArgList.add(a1);
    m_ArgList.add(a2);
    m_ArgList.add(a3);
    m_ArgList.add(a4);
    m_ArgList.add(a5);
    return FormatMessage(id);
}

/* One collected message. */
struct VQERRLOG_API CVqErrData {
    CVqErrLogMessage m_Message;
};

/* A collector of messages, logged together. */
class VQERRLOG_API CVqError {
public:
    CVqError();
    ~CVqError();
    CVqError(const CVqError&) = delete;
    CVqError& operator=(const CVqError&) = delete;

    /* A new record for AddError. */
    static CVqErrData* NewErrData();
    /* Takes the record over (null is ignored). */
    void AddError(CVqErrData* record);
    /* Formats and logs every collected message, in order. */
    void LogMessages();
    size_t GetCount() const;
    CVqErrData* GetErrData(size_t index) const;

private:
    std::vector<CVqErrData*> m_records;
};

/* The request context of the calling thread, set by the host. */
struct CVqRequestContextData {
    const char* m_text;
};

class VQERRLOG_API CVqRequestContext {
public:
    /* The calling thread's context, or null. */
    static CVqRequestContextData* GetRequestContextData();
    /* Sets (null clears) the calling thread's context. */
    static void SetRequestContextData(CVqRequestContextData* context);
};

#endif
