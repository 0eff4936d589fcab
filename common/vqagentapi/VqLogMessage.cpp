/*
 * Formats log messages, hands them to the logger and mirrors them into the trace. VqLogMessage
 * does all of this at once, while VqCollectMessage stores a filled message in a collector that
 * VqLogCollected later logs and mirrors as a whole.
 */
#include "VqLogMessage.h"

void VqMirrorLogMessage(CVqErrLogMessage& message, const char* file, int line)
{
    VqTracing record;
    if (!record.TraceLogBegin())
        return;
    // Runs before the severity and text are fetched, so the trace record shows what this call
    // leaves in the message. It works on the caller's object, which is why callers log first and
    // mirror afterwards.
    message.FormatMessageForTrace(0);
    const char* severity = message.GetMsgSeverity();
    const char* text = message.GetBuffer();
    const char* texts[] = {severity ? severity : "", text ? text : ""};
    record.SetMsgVA("LogMessage:%s:%s", 2, texts);
    record.Done(file, line);
}

void VqFillLogMessage(CVqErrLogMessage& message, const char* source, int line, unsigned code,
                      unsigned id, std::initializer_list<const char*> arguments)
{
    message.FormatLogProlog(source, line, code);
    // Arguments left from an earlier use would otherwise come before the new ones and shift their
    // positions.
    message.m_ArgList.clear();
    for (const char* argument : arguments)
        message.m_ArgList.add(argument);
    message.FormatMessage(id);
}

void VqLogMessage(const char* source, int line, unsigned code, unsigned id,
                  std::initializer_list<const char*> arguments)
{
    CVqErrLogMessage message;
    VqFillLogMessage(message, source, line, code, id, arguments);
    theLogger().LogErrMsg(message);
    VqMirrorLogMessage(message, source, line);
}

void VqCollectMessage(CVqError& errors, const char* source, int line, unsigned code, unsigned id,
                      std::initializer_list<const char*> arguments)
{
    CVqErrData* record = CVqError::NewErrData();
    VqFillLogMessage(record->m_Message, source, line, code, id, arguments);
    // The record is not released here; it stays reachable through the collector.
    errors.AddError(record);
}

void VqLogCollected(CVqError& errors, const char* file, int line)
{
    errors.LogMessages();
    // Reads the records after LogMessages, so the collector must still hold them at this point.
    for (size_t i = 0; i < errors.GetCount(); ++i)
        VqMirrorLogMessage(errors.GetErrData(i)->m_Message, file, line);
}

void VqLogThresholdExceeded(const char* name, int elapsedMilliseconds, int thresholdMilliseconds,
                            const char* file, int line)
{
    static const char kText[] = "Execution time exceeded threshold.";
    CVqRequestContextData* context = CVqRequestContext::GetRequestContextData();
    // No request context gives an empty text, a context without text gives "<null>", so the two
    // cases can be told apart in the log.
    const char* contextText = "";
    if (context)
        contextText = context->m_text ? context->m_text : "<null>";
    CVqErrLogMessage message;
    message.FormatLogProlog(file, line, 0);
    // Does not go through VqFillLogMessage, whose argument list takes strings only, while the two
    // times are integers.
    message.FormatMessage(VQ_MSG_EXECUTION_TIME_EXCEEDED, kText, name ? name : "",
                          elapsedMilliseconds, thresholdMilliseconds, contextText);
    theLogger().LogErrMsg(message);
    VqMirrorLogMessage(message, file, line);
}
