/*
 * Times one operation and writes its entry and exit records. The constructor starts the stopwatch
 * and records the entry; Leave takes a split, compares it with the logger's threshold and records
 * the exit. Leave hands its result back unchanged, so an operation can return through it.
 */
#include "VqOperationFrame.h"

#include "VqLogMessage.h"
#include "VqTimeSplit.h"

namespace {

void enterRecord(unsigned component, const char* name, const char* file, int line)
{
    VqTraceGated(component, name, file, line,
                 [&](VqTracing& record) { VqSetMessage(record, "Enter function %s", {name}); });
}

} // namespace

VqOperationFrame::VqOperationFrame(unsigned component, const char* name, const char* file, int line)
    : m_component(component), m_name(name ? name : ""), m_file(file), m_line(line)
{
    // Started before the entry record, so the time spent writing that record counts as part of the
    // operation.
    m_stopwatch.start();
    enterRecord(m_component, m_name, m_file, m_line);
}

void VqOperationFrame::EntryOnly(unsigned component, const char* name, const char* file, int line)
{
    enterRecord(component, name ? name : "", file, line);
}

int VqOperationFrame::Leave(int result, int line, const char* name)
{
    const char* recordName = name ? name : m_name;
    int at = line > 0 ? line : m_line;
    // Taken before the threshold message and the exit record, which therefore do not count in the
    // elapsed time.
    m_stopwatch.split();
    CTimeValue elapsed = m_stopwatch.GetLastSplit();
    int elapsedMs = VqElapsedMilliseconds(elapsed);
    int threshold = theLogger().GetExecutionTimeThreshold();
    if (ThresholdPassed(elapsedMs, threshold))
        VqLogThresholdExceeded(recordName, elapsedMs, threshold, m_file, at);
    VqTraceGated(m_component, recordName, m_file, at, [&](VqTracing& record) {
        VqSetMessage(record, "Leave function %s", {recordName});
        record.SetData(VQ_TF_RESULT, result);
        // The time is formatted only when the log or the in-memory trace wants the field.
        if (CVqLogger::FieldTraced(VQ_TF_ELAPSED) || CVqLogger::FieldTracedInMemory(VQ_TF_ELAPSED)) {
            char text[22];
            elapsed.GetFormattedTimeValue(text);
            record.SetData(VQ_TF_ELAPSED, text);
        }
    });
    m_stopwatch.clearSplits();
    return result;
}
