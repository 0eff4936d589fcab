/*
 * Lets tests set the logger's switches and read back what was captured, and keeps the request
 * context of the calling thread. Switches are stored as atomics in the shared state, while sets
 * and captured lists are touched only under its mutex. The request context is thread-local, so it
 * needs no lock and is invisible to other threads. Calling Reset first gives a known start, since
 * it clears the captured lists and turns capturing on.
 */
#include <string>

#include "VqLoggerState.h"

namespace {

thread_local CVqRequestContextData t_contextRecord{nullptr};
// Owns the characters that t_contextRecord.m_text points to, so the two must change together.
thread_local std::string t_contextText;
thread_local CVqRequestContextData* t_context = nullptr;

} // namespace

CVqRequestContextData* CVqRequestContext::GetRequestContextData()
{
    return t_context;
}

void CVqRequestContext::SetRequestContextData(CVqRequestContextData* context)
{
    t_context = context;
}

namespace vqerrlog_testing {

void Reset()
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.threshold.store(0);
    state.tracingOn.store(false);
    state.allComponents.store(false);
    state.traceLogGate.store(false);
    state.allFieldsTraced.store(false);
    state.allFieldsInMemory.store(false);
    state.components.clear();
    state.fieldsTraced.clear();
    state.fieldsInMemory.clear();
    state.traceRecords.clear();
    state.loggedMessages.clear();
    state.capturing.store(true);
    // Only the calling thread's context is cleared; other threads keep theirs.
    t_context = nullptr;
}

void EnableTracing(bool on)
{
    loggerState().tracingOn.store(on);
}

// Turning this on also opens the main tracing gate, but turning it off leaves that gate as it was.
void EnableAllComponents(bool on)
{
    VqLoggerState& state = loggerState();
    state.allComponents.store(on);
    if (on)
        state.tracingOn.store(true);
}

void EnableComponent(unsigned component, bool on)
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    if (on) {
        state.components.insert(component);
        state.tracingOn.store(true);
    } else {
        // The main gate stays open, because other components may still be traced.
        state.components.erase(component);
    }
}

void SetFieldTraced(int field, bool on)
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    if (on)
        state.fieldsTraced.insert(field);
    else
        state.fieldsTraced.erase(field);
}

void SetFieldTracedInMemory(int field, bool on)
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    if (on)
        state.fieldsInMemory.insert(field);
    else
        state.fieldsInMemory.erase(field);
}

void SetTraceLogGate(bool on)
{
    loggerState().traceLogGate.store(on);
}

void SetThreshold(int milliseconds)
{
    loggerState().threshold.store(milliseconds);
}

void SetRequestContext(bool present, const char* text)
{
    if (!present) {
        t_context = nullptr;
        return;
    }
    // A context without text is not the same as no context: the getter then returns a record whose
    // m_text is null.
    if (text) {
        t_contextText = text;
        t_contextRecord.m_text = t_contextText.c_str();
    } else {
        t_contextRecord.m_text = nullptr;
    }
    t_context = &t_contextRecord;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on tracing.
std::vector<TraceRecord> TraceRecords()
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    return state.traceRecords;
}

std::vector<LoggedMessage> LoggedMessages()
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    return state.loggedMessages;
}

void ClearCaptured()
{
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    state.traceRecords.clear();
    state.loggedMessages.clear();
}

std::string CatalogueText(unsigned id)
{
    const char* text = nullptr;
    int severity = 0;
    return lookUpMessage(id, text, severity) ? text : "";
}

} // namespace vqerrlog_testing
