/*
 * Connects callers to the log and trace outputs through the shared state from loggerState(); the
 * logger object itself holds nothing. Outputs and selection sets are changed under the state's
 * recursive mutex, while flags are loaded atomically. EnableTrace installs the trace output and
 * the selections that FieldTraced and FieldTracedInMemory answer from. LogErrMsg formats a
 * message, builds one line and hands it to an output while holding the mutex.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "VqLogOutputs.h"
#include "VqLoggerState.h"

namespace {

/* Parses "a,b,c" numbers (decimal or 0x hex) into out. */
template <typename N>
void parseNumbers(const char* list, std::set<N>& out)
{
    out.clear();
    const char* p = list;
    while (p && *p) {
        char* end = nullptr;
        // Base 0 takes the radix from the prefix, so 0x10 gives 16 and 10 gives ten.
        unsigned long long value = std::strtoull(p, &end, 0);
        // When no number starts at p, strtoull leaves end there and one character is skipped:
        // "3,0x10" yields 3, steps over the comma and yields 16.
        if (end == p) {
            ++p;
            continue;
        }
        out.insert(static_cast<N>(value));
        p = end;
    }
}

bool isAll(const char* list)
{
    return !list || !*list || std::strcmp(list, "all") == 0 || std::strcmp(list, "*") == 0;
}

} // namespace

CVqLogger::CVqLogger() = default;
CVqLogger::~CVqLogger() = default;

CVqLogger& theLogger()
{
    // Allocated once and never deleted, so code that logs during static destruction still finds a
    // logger.
    static CVqLogger* logger = new CVqLogger;
    return *logger;
}

int CVqLogger::GetExecutionTimeThreshold() const
{
    return loggerState().threshold.load();
}

void CVqLogger::SetExecutionTimeThreshold(int milliseconds)
{
    loggerState().threshold.store(milliseconds);
}

bool CVqLogger::GetTraceFlag() const
{
    return loggerState().traceFlag.load();
}

void CVqLogger::SetTraceFlag(bool on)
{
    loggerState().traceFlag.store(on);
}

bool CVqLogger::FieldTraced(int field)
{
    VqLoggerState& state = loggerState();
    // The flag answers without the lock; a selective list needs it, because EnableTrace can
    // rewrite the set meanwhile.
    if (state.allFieldsTraced.load())
        return true;
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    return state.fieldsTraced.count(field) != 0;
}

bool CVqLogger::FieldTracedInMemory(int field)
{
    VqLoggerState& state = loggerState();
    if (state.allFieldsInMemory.load())
        return true;
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    return state.fieldsInMemory.count(field) != 0;
}

bool CVqLogger::LogErrMsg(CVqErrLogMessage& message)
{
    // Formatting must come first, because it settles the severity that the line below prints.
    const char* text = message.FormatMessageForTrace(0);
    VqLoggerState& state = loggerState();
    std::string line = timeStamp() + " [" + severityName(message.GetSeverity()) + "] ";
    if (message.GetPrologSource() && *message.GetPrologSource())
        line += std::string(message.GetPrologSource()) + ":" +
                std::to_string(message.GetPrologLine()) + " ";
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", message.GetMessageId());
    line += std::string(id) + " " + (text ? text : "");

    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    // The copy is taken before an output is sought, so a message is captured even when this method
    // then returns false for want of one.
    if (state.capturing.load()) {
        vqerrlog_testing::LoggedMessage captured;
        captured.id = message.GetMessageId();
        captured.text = text ? text : "";
        captured.severity = severityName(message.GetSeverity());
        for (uint64_t i = 0; i < message.m_ArgList.count; ++i)
            captured.arguments.emplace_back(message.m_ArgList.at(i));
        captured.prologSource = message.GetPrologSource() ? message.GetPrologSource() : "";
        captured.prologLine = message.GetPrologLine();
        captured.prologCode = message.GetPrologCode();
        state.loggedMessages.push_back(std::move(captured));
    }
    /* Without an output of its own the log shares the trace output. */
    CVqLogOutput* output = state.logOutput ? state.logOutput : state.traceOutput;
    if (!output)
        return false;
    return output->Write(line.c_str(), message.GetSeverity());
}

CVqLogOutput* CVqLogger::NewLogOutput(int kind, const char* path, int mode, int size, int)
{
    if (kind != VQ_LOG_OUTPUT_FILE)
        return nullptr;
    return VqFileLogOutput::Open(path, mode, size);
}

CVqLogOutput* CVqLogger::NewLogOutput(int kind, VqLogCallback callback)
{
    if (kind != VQ_LOG_OUTPUT_CALLBACK || !callback)
        return nullptr;
    return new VqCallbackLogOutput(callback);
}

bool CVqLogger::SetLogOutput(CVqLogOutput* output)
{
    if (!output)
        return false;
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    // Setting the current output again has to stop here, or the delete below could destroy the
    // very object being installed.
    if (state.logOutput == output)
        return true;
    // An old output that also serves tracing is left alive for the trace side.
    if (state.logOutput != state.traceOutput)
        delete state.logOutput;
    state.logOutput = output;
    return true;
}

bool CVqLogger::DeleteLogOutput(CVqLogOutput* output)
{
    if (!output)
        return false;
    VqLoggerState& state = loggerState();
    {
        // Both roles are cleared under the lock before the delete, so LogErrMsg cannot pick up a
        // pointer to the destroyed object. Losing the trace output also switches tracing off.
        std::lock_guard<std::recursive_mutex> hold(state.mutex);
        if (state.logOutput == output)
            state.logOutput = nullptr;
        if (state.traceOutput == output) {
            state.traceOutput = nullptr;
            state.tracingOn.store(false);
        }
    }
    delete output;
    return true;
}

bool CVqLogger::EnableTrace(CVqLogOutput* output, int format, const char* components,
                            const char* fields, bool traceOn, bool inMemory, bool)
{
    if (!output || format < 0 || format > 3)
        return false;
    VqLoggerState& state = loggerState();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    // The previous trace output is deleted unless it is being set again or the log still writes to
    // it.
    if (state.traceOutput && state.traceOutput != output && state.traceOutput != state.logOutput)
        delete state.traceOutput;
    state.traceOutput = output;
    state.traceFormat = format;
    /* A list without a single number selects everything. */
    parseNumbers(components, state.components);
    state.allComponents.store(isAll(components) || state.components.empty());
    parseNumbers(fields, state.fieldsTraced);
    state.allFieldsTraced.store(isAll(fields) || state.fieldsTraced.empty());
    // With fields "3,5" and inMemory true this flag is false and both sets hold 3 and 5, so
    // FieldTracedInMemory(4) answers false.
    state.allFieldsInMemory.store(inMemory && state.allFieldsTraced.load());
    if (inMemory)
        state.fieldsInMemory = state.fieldsTraced;
    state.tracingOn.store(traceOn);
    state.traceLogGate.store(traceOn);
    return true;
}
