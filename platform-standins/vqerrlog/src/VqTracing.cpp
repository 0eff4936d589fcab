/*
 * Builds one trace record per VqTracing object and delivers it to the trace output and to the
 * captured list. BeginEx is a cheap first gate; LastComp or TraceLogBegin then creates the record
 * when its own gate is open. SetMsgVA and SetData fill the record, and Done completes and delivers
 * it. Without a record the filling calls and Done do nothing, so a closed gate needs no further
 * checks. Suppression is kept per thread and is consulted by BeginEx alone.
 */
#include <map>
#include <string>

#include "VqFormatTexts.h"
#include "VqLoggerState.h"

namespace {

thread_local bool t_suppressed = false;

// Pads to eight digits, so 0x1004002 becomes "0x01004002"; ten characters and the terminator fit
// the buffer.
std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

/* One trace line in the output's format: fixed (and plain), delimited or XML. */
std::string traceLine(const vqerrlog_testing::TraceRecord& record, int format)
{
    std::string line;
    if (format == 3) {
        line = "<trace time=\"" + timeStamp() + "\" component=\"" + hex(record.component) +
               "\" name=\"" + record.name + "\" source=\"" + record.sourceFile + ":" +
               std::to_string(record.line) + "\">";
        if (record.hasMessage)
            line += "<message>" + record.message + "</message>";
        for (const auto& field : record.fields)
            line +=
                "<field id=\"" + std::to_string(field.first) + "\">" + field.second + "</field>";
        return line + "</trace>";
    }
    // Format 2 is delimited by "|"; any other value except 3 uses blanks.
    const char* separator = format == 2 ? "|" : " ";
    line = timeStamp() + separator + hex(record.component) + separator + record.name + separator +
           record.sourceFile + ":" + std::to_string(record.line);
    if (record.hasMessage)
        line += separator + record.message;
    for (const auto& field : record.fields)
        line += std::string(separator) + std::to_string(field.first) + "=" + field.second;
    return line;
}

} // namespace

struct VqTracing::Record {
    vqerrlog_testing::TraceRecord data;
    // Set by the first Done, so that a record is delivered at most once.
    bool done = false;
};

VqTracing::VqTracing() : m_record(nullptr)
{
}

VqTracing::~VqTracing()
{
    // A record that never reached Done is dropped here without being written.
    delete m_record;
}

bool VqTracing::BeginEx()
{
    return !t_suppressed && loggerState().tracingOn.load();
}

bool VqTracing::LastComp(unsigned component, const char* name)
{
    VqLoggerState& state = loggerState();
    if (!state.tracingOn.load())
        return false;
    // The set is not atomic, so it is read under the mutex; the lock is skipped when all
    // components are traced.
    if (!state.allComponents.load()) {
        std::lock_guard<std::recursive_mutex> hold(state.mutex);
        if (state.components.count(component) == 0)
            return false;
    }
    // An existing record is reused, keeping the message and fields already set.
    if (!m_record)
        m_record = new Record;
    m_record->data.component = component;
    m_record->data.name = name ? name : "";
    return true;
}

bool VqTracing::TraceLogBegin()
{
    if (!loggerState().traceLogGate.load())
        return false;
    if (!m_record)
        m_record = new Record;
    return true;
}

void VqTracing::SetMsgVA(const char* format, int count, const char* const* texts)
{
    if (!m_record)
        return;
    m_record->data.hasMessage = true;
    m_record->data.message = VqFormatTextsToString(format, count, texts);
}

// The numeric overloads turn the value into text and share the text overload, which copes with a
// missing record.
void VqTracing::SetData(int field, int value)
{
    SetData(field, std::to_string(value).c_str());
}

void VqTracing::SetData(int field, unsigned value)
{
    SetData(field, std::to_string(value).c_str());
}

void VqTracing::SetData(int field, long value)
{
    SetData(field, std::to_string(value).c_str());
}

void VqTracing::SetData(int field, unsigned long value)
{
    SetData(field, std::to_string(value).c_str());
}

void VqTracing::SetData(int field, const char* text)
{
    if (!m_record)
        return;
    // A second value for the same field id replaces the first.
    m_record->data.fields[field] = text ? text : "<null>";
}

void VqTracing::Done(const char* sourceFile, int line)
{
    if (!m_record || m_record->done)
        return;
    m_record->done = true;
    m_record->data.sourceFile = sourceFile ? sourceFile : "";
    m_record->data.line = line;
    VqLoggerState& state = loggerState();
    // The lock covers the format, the write and the capture, so lines of different threads do not
    // mix and both deliveries keep the same order.
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    if (state.traceOutput)
        state.traceOutput->Write(traceLine(m_record->data, state.traceFormat).c_str(),
                                 VQ_SEVERITY_INFO);
    if (state.capturing.load())
        state.traceRecords.push_back(m_record->data);
}

void CVqTraceSupresser::setTracing(bool on)
{
    t_suppressed = !on;
}

bool CVqTraceSupresser::isTracing()
{
    return !t_suppressed;
}
