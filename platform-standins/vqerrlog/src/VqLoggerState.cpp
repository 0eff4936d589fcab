/*
 * Creates the shared logger state on first use, releases the outputs that state owns, and turns a
 * severity or the current time into text.
 */
#include "VqLoggerState.h"

#include <ctime>

VqLoggerState::~VqLoggerState()
{
    delete logOutput;
    // Both pointers may name one output, which must be deleted only once.
    if (traceOutput != logOutput)
        delete traceOutput;
}

VqLoggerState& loggerState()
{
    /* Never destroyed: threads of the host may log during process exit. */
    static VqLoggerState* state = new VqLoggerState;
    return *state;
}

const char* severityName(int severity)
{
    switch (severity) {
    case VQ_SEVERITY_ERROR:
        return "Error";
    case VQ_SEVERITY_WARNING:
        return "Warning";
    default:
        return "Information";
    }
}

std::string timeStamp()
{
    std::time_t now = std::time(nullptr);
    struct tm local;
    char text[32];
    // A failed conversion yields an empty string, not an error.
    if (!localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::string();
    return text;
}
