#ifndef VQ_TRACE_RECORD_H
#define VQ_TRACE_RECORD_H

#include <initializer_list>

#include "VqErrLog.h"

/* Keeps the logging library from tracing while a record is composed; the
   switch comes back on also when composing throws. */
class VqTraceSuppression {
public:
    VqTraceSuppression() { CVqTraceSupresser::setTracing(false); }
    ~VqTraceSuppression() { CVqTraceSupresser::setTracing(true); }
    VqTraceSuppression(const VqTraceSuppression&) = delete;
    VqTraceSuppression& operator=(const VqTraceSuppression&) = delete;
};

/* Writes one trace record under component and name when the logger wants
   it: fill(VqTracing&) sets its message and data fields. Nothing of fill
   runs while the gate is closed. True when the record was written. */
template <typename Fill>
bool VqTraceGated(unsigned component, const char* name, const char* file, int line, Fill&& fill)
{
    VqTracing record;
    if (!record.BeginEx() || !record.LastComp(component, name))
        return false;
    VqTraceSuppression quiet;
    fill(record);
    record.Done(file, line);
    return true;
}

/* Sets a record's message: format filled from texts (numbers as text). */
inline void VqSetMessage(VqTracing& record, const char* format,
                         std::initializer_list<const char*> texts = {})
{
    record.SetMsgVA(format, static_cast<int>(texts.size()), texts.begin());
}

/* A gated record with a message and optionally data fields:
     VQ_TRACE(VQ_TC_SERVER, "CreateConnection", [&](VqTracing& t) {
         VqSetMessage(t, "Connecting to %s", {host});
         t.SetData(26, host);
     });
   and the common case of a message alone:
     VQ_TRACE_MSG(VQ_TC_SERVER, "DoHandShake", "Got a new shared secret."); */
#define VQ_TRACE(component, name, fill) VqTraceGated((component), (name), __FILE__, __LINE__, fill)
#define VQ_TRACE_MSG(component, name, ...)                                                   \
    VqTraceGated((component), (name), __FILE__, __LINE__,                                    \
                 [&](VqTracing& vqRecord_) { VqTraceMessageTexts(vqRecord_, __VA_ARGS__); })

/* VQ_TRACE_MSG's filler: a format and its texts. */
template <typename... Texts>
void VqTraceMessageTexts(VqTracing& record, const char* format, const Texts&... texts)
{
    const char* list[] = {static_cast<const char*>(texts)..., nullptr};
    record.SetMsgVA(format, static_cast<int>(sizeof...(Texts)), list);
}

#endif
