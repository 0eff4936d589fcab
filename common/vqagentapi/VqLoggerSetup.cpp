/*
 * Sets up the global logger for callers of the API: tracing to a file, tracing to a callback, or
 * sending log messages to a callback. Each path creates an output, offers it to the logger and
 * deletes it again if the logger refuses. The public functions only wrap the helpers in VqAtCEdge
 * with the failure value of their return type.
 */
#include <cstring>

#include "VqAgentApiHelpers.h"
#include "VqCEdge.h"
#include "VqErrLog.h"

namespace {

/* A text field of the caller's record, usable only with its terminator. */
template <size_t N>
bool terminated(const char (&field)[N])
{
    // strnlen stops at N, so a field without a terminator yields N and is refused without reading
    // past its end.
    return strnlen(field, N) < N;
}

int traceFormatNumber(int format)
{
    // A number outside the known range becomes 0 instead of failing the call.
    return format >= VQ_AGENTAPI_TRACE_FIXED && format <= VQ_AGENTAPI_TRACE_XML ? format : 0;
}

/* Traces to output; the logger owns it once this succeeds, else it goes. */
bool enableTraceOn(CVqLogOutput* output, int format, const char* components, const char* fields,
                   bool traceOn)
{
    CVqLogger& logger = theLogger();
    if (logger.EnableTrace(output, format, components, fields, traceOn, false, false))
        return true;
    logger.DeleteLogOutput(output);
    return false;
}

int initLogger(Vq_AgentApi_LoggerConfig_s* config)
{
    // The terminators are checked before the fields serve as C strings. traceText2 and the path
    // must also be non-empty, while traceText1 may be empty.
    if (!config || !terminated(config->traceText1) || !terminated(config->traceText2) ||
        !terminated(config->logFilePath) || !config->traceText2[0] || !config->logFilePath[0])
        return -1;
    CVqLogger& logger = theLogger();
    logger.SetTraceFlag(config->traceFlag);

    // The append flag picks the mode only without rollover. A positive rolloverSize selects
    // rolling, and append then decides whether the old content is emptied first.
    int mode = config->append ? VQ_LOG_FILE_APPEND : VQ_LOG_FILE_OVERWRITE;
    if (config->rolloverSize > 0) {
        mode = VQ_LOG_FILE_ROLLING;
        if (!config->append) {
            /* A rolling file appends; start it empty first. */
            CVqLogOutput* fresh = logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, config->logFilePath,
                                                      VQ_LOG_FILE_OVERWRITE, config->rolloverSize, 0);
            if (fresh) {
                fresh->Reset();
                // This output served only to empty the file and is deleted before the real one is
                // opened on the same path. If it could not be created, setup goes on without the
                // reset.
                logger.DeleteLogOutput(fresh);
            }
        }
    }
    CVqLogOutput* output =
        logger.NewLogOutput(VQ_LOG_OUTPUT_FILE, config->logFilePath, mode, config->rolloverSize, 0);
    if (!output)
        return -1;
    // An empty component text is passed as null, not as an empty string.
    const char* components = config->traceText1[0] ? config->traceText1 : nullptr;
    return enableTraceOn(output, traceFormatNumber(config->traceFormat), components,
                         config->traceText2, config->traceFlag)
               ? 0
               : -1;
}

bool setLogCallback(Vq_AgentApi_LogCallback callback)
{
    CVqLogger& logger = theLogger();
    CVqLogOutput* output = logger.NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, callback);
    if (!output)
        return false;
    // Once accepted, the output belongs to the logger; only a refused one is deleted here.
    if (logger.SetLogOutput(output))
        return true;
    logger.DeleteLogOutput(output);
    return false;
}

bool enableTrace(Vq_AgentApi_LogCallback callback, const char* format, const char* text1,
                 const char* text2)
{
    // Stays 0 for a null or unknown format. The comparison is case-sensitive, so "XML" also gives
    // 0.
    int number = 0;
    if (format && std::strcmp(format, "fixed") == 0)
        number = VQ_AGENTAPI_TRACE_FIXED;
    else if (format && std::strcmp(format, "delim") == 0)
        number = VQ_AGENTAPI_TRACE_DELIMITED;
    else if (format && std::strcmp(format, "xml") == 0)
        number = VQ_AGENTAPI_TRACE_XML;
    CVqLogOutput* output = theLogger().NewLogOutput(VQ_LOG_OUTPUT_CALLBACK, callback);
    if (!output)
        return false;
    return enableTraceOn(output, number, text1, text2, true);
}

} // namespace

int Vq_AgentApi_InitLogger(Vq_AgentApi_LoggerConfig_s* config)
{
    return VqAtCEdge(-1, [&] { return initLogger(config); });
}

bool Vq_AgentApi_SetLogCallback(Vq_AgentApi_LogCallback callback)
{
    return VqAtCEdge(false, [&] { return setLogCallback(callback); });
}

bool Vq_AgentApi_EnableTrace(Vq_AgentApi_LogCallback callback, const char* format,
                             const char* text1, const char* text2)
{
    return VqAtCEdge(false, [&] { return enableTrace(callback, format, text1, text2); });
}
